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

}  // namespace platform
