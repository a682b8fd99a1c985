#include "tests/windows/windows_temp_folder.h"

#include <winioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/windows/windows_handle.h"
#include "platform/windows/windows_text.h"

namespace windows_tests {

namespace {

std::atomic<unsigned> folder_count{0};

// The reparse data of a mount point (junction): its header, then the substitute and print
// names, each UTF-16 and ended by a null, laid out by named offsets.
std::vector<unsigned char> junction_data(const std::wstring& target) {
  const std::wstring substitute = L"\\??\\" + target;
  const std::size_t substitute_bytes = substitute.size() * sizeof(wchar_t);
  const std::size_t print_bytes = target.size() * sizeof(wchar_t);
  constexpr std::size_t kHeader = 8;         // tag, length, reserved
  constexpr std::size_t kNameOffsets = 8;    // four 16-bit offsets and lengths
  const std::size_t names = substitute_bytes + 2 + print_bytes + 2;
  std::vector<unsigned char> data(kHeader + kNameOffsets + names, 0);
  auto put16 = [&data](std::size_t at, std::size_t value) {
    data[at] = static_cast<unsigned char>(value & 0xFF);
    data[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, sizeof tag);
  put16(4, kNameOffsets + names);                 // ReparseDataLength
  put16(8, 0);                                    // SubstituteNameOffset
  put16(10, substitute_bytes);                    // SubstituteNameLength
  put16(12, substitute_bytes + 2);                // PrintNameOffset
  put16(14, print_bytes);                         // PrintNameLength
  std::memcpy(data.data() + 16, substitute.data(), substitute_bytes);
  std::memcpy(data.data() + 16 + substitute_bytes + 2, target.data(), print_bytes);
  return data;
}

}  // namespace

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring source_path(std::string_view relative) {
  std::string path = std::string(SOURCE_DIR) + "/" + std::string(relative);
  if (path.front() == '/') {
    path = "Z:" + path;
  }
  return platform::windows::with_backslashes(platform::windows::wide(path));
}

TempFolder::TempFolder() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::filesystem::path folder =
      base / ("wintest-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(folder_count++));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  root_ = platform::windows::with_slashes(platform::windows::narrow(folder.wstring()));
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Read-only entries first lose the bit, or removing them fails.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           platform::windows::wide(root_), ignored)) {
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(platform::windows::wide(root_), ignored);
}

std::wstring TempFolder::win32_path(std::string_view relative) const {
  std::string path = root_;
  if (!relative.empty()) {
    path += '/';
    path += relative;
  }
  return platform::windows::with_backslashes(platform::windows::wide(path));
}

void TempFolder::write_file(std::string_view relative, std::string_view contents) const {
  const platform::windows::Handle file(CreateFileW(win32_path(relative).c_str(), GENERIC_WRITE, 0,
                                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                   nullptr));
  ASSERT_TRUE(file.valid()) << relative;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), contents.data(), static_cast<DWORD>(contents.size()), &written,
                        nullptr));
  ASSERT_EQ(written, contents.size());
}

void TempFolder::make_directory(std::string_view relative) const {
  ASSERT_TRUE(CreateDirectoryW(win32_path(relative).c_str(), nullptr)) << relative;
}

bool TempFolder::make_junction(std::string_view relative, const std::wstring& target) const {
  if (!CreateDirectoryW(win32_path(relative).c_str(), nullptr)) {
    return false;
  }
  platform::windows::Handle directory(
      CreateFileW(win32_path(relative).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  std::vector<unsigned char> data = junction_data(target);
  DWORD returned = 0;
  const bool made = directory.valid() &&
                    DeviceIoControl(directory.get(), FSCTL_SET_REPARSE_POINT, data.data(),
                                    static_cast<DWORD>(data.size()), nullptr, 0, &returned,
                                    nullptr);
  directory.reset();
  if (!made) {
    RemoveDirectoryW(win32_path(relative).c_str());
  }
  return made;
}

bool TempFolder::make_symlink(std::string_view relative, const std::wstring& target,
                              bool directory) const {
  const DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  return CreateSymbolicLinkW(win32_path(relative).c_str(), target.c_str(), flags) != 0;
}

std::optional<std::string> TempFolder::read_file(std::string_view relative) const {
  const platform::windows::Handle file(CreateFileW(win32_path(relative).c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                       FILE_SHARE_DELETE,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) {
    return std::nullopt;
  }
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    data.append(buffer, got);
  }
  return data;
}

bool TempFolder::exists(std::string_view relative) const {
  return attributes(relative) != INVALID_FILE_ATTRIBUTES;
}

DWORD TempFolder::attributes(std::string_view relative) const {
  return GetFileAttributesW(win32_path(relative).c_str());
}

void TempFolder::set_attributes(std::string_view relative, DWORD attributes) const {
  ASSERT_TRUE(SetFileAttributesW(win32_path(relative).c_str(), attributes)) << relative;
}

}  // namespace windows_tests
