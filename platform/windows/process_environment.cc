#include "platform/windows/process_environment.h"

#include <windows.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/windows/windows_error.h"
#include "platform/windows/windows_handle.h"
#include "platform/windows/windows_text.h"

namespace platform {

namespace {

bool is_device_path(std::string_view path) {
  return path.starts_with("\\\\.\\") || path.starts_with("//./");
}

}  // namespace

Environment process_environment() {
  Environment environment;
  wchar_t* const block = GetEnvironmentStringsW();
  if (block == nullptr) {
    return environment;
  }
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    const std::size_t equals = text.find(L'=', 1);
    if (text.front() != L'=' && equals != std::wstring_view::npos) {
      environment[windows::narrow(text.substr(0, equals))] =
          windows::narrow(text.substr(equals + 1));
    }
    entry += text.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return environment;
}

std::string host_working_directory() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) {
    return std::string();
  }
  std::wstring path(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, path.data());
  if (written == 0 || written >= length) {
    return std::string();
  }
  path.resize(written);
  return windows::with_slashes(windows::narrow(windows::plain_path(path)));
}

std::optional<std::string> canonical_path(const std::string& path) {
  if (is_device_path(path)) {
    return windows::with_slashes(path);
  }
  const std::wstring full = windows::extended_path(windows::wide(path));
  const windows::Handle file(CreateFileW(full.c_str(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
  if (!file.valid()) {
    errno = windows::errno_of_last_error();
    return std::nullopt;
  }
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (length == 0) {
      errno = windows::errno_of_last_error();
      return std::nullopt;
    }
    if (length < buffer.size()) {
      const std::wstring resolved(buffer.data(), length);
      std::string result = windows::with_slashes(windows::narrow(windows::plain_path(resolved)));
      if (result.size() > 3 && result.back() == '/') {
        result.pop_back();
      }
      return result;
    }
    buffer.resize(length + 1);
  }
}

bool is_absolute_host_path(const std::string& path) {
  const bool drive_letter = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool unc = path.starts_with("\\\\") || path.starts_with("//");
  return drive_letter || unc;
}

}  // namespace platform
