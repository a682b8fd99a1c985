// System calls interrupted by a signal are made again.
#pragma once

#include <cerrno>

namespace platform {

template <typename Call>
auto retry_on_eintr(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// As above, with `between` called before each new attempt.
template <typename Call, typename Between>
auto retry_on_eintr(Call call, Between between) {
  decltype(call()) result;
  while ((result = call()) == -1 && errno == EINTR) {
    between();
  }
  return result;
}

}  // namespace platform
