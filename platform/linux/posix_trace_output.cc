#include "platform/linux/posix_trace_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/posix_retry.h"

namespace platform::trace {

namespace {
constexpr int kStandardError = 2;
}

int PosixTraceOutput::open(std::string_view name) {
  close();
  if (name == "-") {
    fd_ = kStandardError;
    return 0;
  }
  const std::string path(name);
  fd_ = retry_on_eintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  });
  return fd_ < 0 ? errno : 0;
}

int PosixTraceOutput::write(std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t result =
        retry_on_eintr([&] { return ::write(fd_, text.data() + written, text.size() - written); });
    if (result <= 0) {
      return result < 0 ? errno : ENOSPC;
    }
    written += static_cast<std::size_t>(result);
  }
  return 0;
}

void PosixTraceOutput::close() {
  if (fd_ >= 0 && fd_ != kStandardError) {
    ::close(fd_);
  }
  fd_ = -1;
}

std::string PosixTraceOutput::error_name(int error_number) const {
  const char* name = ::strerrorname_np(error_number);
  return name != nullptr ? name : std::to_string(error_number);
}

}  // namespace platform::trace
