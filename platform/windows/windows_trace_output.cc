#include "platform/windows/windows_trace_output.h"

#include <cerrno>
#include <string>

#include "platform/windows/windows_error.h"
#include "platform/windows/windows_text.h"

namespace platform::trace {

int WindowsTraceOutput::open(std::string_view name) {
  close();
  if (name == "-") {
    file_ = GetStdHandle(STD_ERROR_HANDLE);
    return file_ != INVALID_HANDLE_VALUE && file_ != nullptr ? 0 : EBADF;
  }
  const std::wstring path = windows::wide(name);
  file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    return windows::errno_of_last_error();
  }
  owned_ = true;
  return 0;
}

int WindowsTraceOutput::write(std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    DWORD done = 0;
    if (!WriteFile(file_, text.data() + written, static_cast<DWORD>(text.size() - written), &done,
                   nullptr)) {
      return windows::errno_of_last_error();
    }
    if (done == 0) {
      return ENOSPC;
    }
    written += done;
  }
  return 0;
}

void WindowsTraceOutput::close() {
  if (owned_) {
    CloseHandle(file_);
  }
  file_ = INVALID_HANDLE_VALUE;
  owned_ = false;
}

std::string WindowsTraceOutput::error_name(int error_number) const {
  return windows::error_name(error_number);
}

}  // namespace platform::trace
