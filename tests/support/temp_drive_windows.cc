// A temporary drive on Windows: its folder under the temporary folder, the DOS attributes as
// the files' own, and running a built program through CreateProcessW with pipes for its
// standard streams. What only POSIX lays out (symbolic links, FIFOs) is refused.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/windows/windows_handle.h"
#include "platform/windows/windows_text.h"
#include "tests/support/temp_drive.h"
#include "tests/windows/windows_temp_folder.h"

namespace test_support {

namespace fs = std::filesystem;
using platform::windows::Handle;
using platform::windows::narrow;
using platform::windows::wide;

namespace {

constexpr DWORD kDosBits =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

std::atomic<unsigned> drive_count{0};

// One argument as the C runtime's parser reads it back: quoted, a backslash doubled only where
// a quote follows it.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// The test's own environment without its DOS_* variables (Windows programs need SystemRoot and
// the like, so it is not emptied as on Linux), then `added`.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& added) {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    bool replaced = text.starts_with(L"DOS_");
    for (const auto& [name, value] : added) {
      replaced = replaced || text.starts_with(wide(name) + L"=");
    }
    if (!replaced) {
      block += text + L'\0';
    }
  }
  FreeEnvironmentStringsW(own);
  for (const auto& [name, value] : added) {
    block += wide(name) + L"=" + wide(value) + L'\0';
  }
  return block + L'\0';
}

struct Pipe {
  Handle read;
  Handle write;
};

// A pipe the child inherits one end of: the read end when it reads, else the write end.
Pipe inherited_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
  return {Handle(read), Handle(write)};
}

void read_all(HANDLE from, std::string& to) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    to.append(buffer, got);
  }
}

HANDLE inheritable_file(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TempDrive::TempDrive() {
  const fs::path folder = fs::temp_directory_path() /
                          ("drive-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(drive_count++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  root_ = folder.generic_string();
}

TempDrive::~TempDrive() {
  std::error_code ignored;
  // Read-only entries first lose the bit, or removing them fails.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  fs::remove_all(root_, ignored);
}

void TempDrive::make_symlink(std::string_view relative, std::string_view) const {
  throw std::runtime_error("no symbolic link is laid out on Windows: " + std::string(relative));
}

void TempDrive::make_fifo(std::string_view relative) const {
  throw std::runtime_error("Windows has no FIFO: " + std::string(relative));
}

// The owner write bit is the read-only attribute, the one a Windows file has.
void TempDrive::set_mode(std::string_view relative, unsigned mode) const {
  const std::wstring path = wide(host_path(relative));
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const DWORD read_only = (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : 0;
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !SetFileAttributesW(path.c_str(), (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) | read_only)) {
    throw std::runtime_error("SetFileAttributesW " + host_path(relative));
  }
}

bool TempDrive::exists(std::string_view relative) const {
  return GetFileAttributesW(wide(host_path(relative)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool TempDrive::set_dos_attributes(std::string_view relative, std::uint8_t attributes) const {
  const std::wstring path = wide(host_path(relative));
  const DWORD now = GetFileAttributesW(path.c_str());
  const DWORD bits = (now & ~kDosBits) | (attributes & kDosBits);
  return now != INVALID_FILE_ATTRIBUTES &&
         SetFileAttributesW(path.c_str(), bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits);
}

// The file's own read-only, hidden, system and archive bits, written as user.DOSATTRIB is.
std::optional<std::string> TempDrive::dos_attribute_value(std::string_view relative) const {
  const DWORD attributes = GetFileAttributesW(wide(host_path(relative)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return std::nullopt;
  }
  char value[8];
  std::snprintf(value, sizeof value, "0x%x", static_cast<unsigned>(attributes & kDosBits));
  return std::string(value);
}

// Windows has no user extended attributes; the DOS attributes are the files' own.
bool user_xattrs_supported() {
  return false;
}

std::string attributes_not_kept_reason() {
  if (!windows_tests::running_under_wine()) {
    return "";
  }
  return "Wine keeps neither FILE_ATTRIBUTE_READONLY nor FILE_ATTRIBUTE_ARCHIVE on a directory; "
         "on Windows SetFileAttributesW sets \"the file attributes to set for the file\", "
         "FILE_ATTRIBUTE_ARCHIVE being \"a file or directory that is an archive file or "
         "directory\", and a directory keeps FILE_ATTRIBUTE_READONLY, which \"is not honored on "
         "directories\"";
}

bool running_as_root() {
  return false;
}

RunResult run_program(const std::string& program, const RunOptions& options) {
  std::wstring command = quoted(wide(program));
  for (const std::string& argument : options.arguments) {
    command += L" " + quoted(wide(argument));
  }
  const std::wstring environment = environment_block(options.environment);
  Pipe output = inherited_pipe(false);
  Pipe error = inherited_pipe(false);
  Pipe input = inherited_pipe(true);
  Handle nothing(inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING));
  Handle output_file;
  if (!options.output_file.empty()) {
    output_file.reset(inheritable_file(options.output_file, GENERIC_WRITE, CREATE_ALWAYS));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.input ? input.read.get() : nothing.get();
  startup.hStdOutput = output_file.valid() ? output_file.get() : output.write.get();
  startup.hStdError = error.write.get();
  const std::wstring directory = wide(options.working_directory);
  PROCESS_INFORMATION process{};
  RunResult result;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      const_cast<wchar_t*>(environment.c_str()),
                      directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
    result.err = "CreateProcessW failed for " + program + ": " + std::to_string(GetLastError());
    return result;
  }
  const Handle child(process.hProcess);
  const Handle thread(process.hThread);
  // The parent's copies of the child's ends go, so that each pipe ends with the child.
  output.write.reset();
  error.write.reset();
  input.read.reset();
  std::thread out_reader([&] { read_all(output.read.get(), result.out); });
  std::thread err_reader([&] { read_all(error.read.get(), result.err); });
  std::thread writer([&] {
    const std::string text = options.input.value_or("");
    DWORD written = 0;
    // A child that ends before reading it all ends the write: what it read is what it got.
    if (!text.empty()) {
      WriteFile(input.write.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                nullptr);
    }
    input.write.reset();
  });
  if (WaitForSingleObject(child.get(), options.timeout_seconds * 1000) != WAIT_OBJECT_0) {
    TerminateProcess(child.get(), 1);
    WaitForSingleObject(child.get(), INFINITE);
  } else {
    DWORD status = 0;
    GetExitCodeProcess(child.get(), &status);
    result.exit_code = static_cast<int>(status);
  }
  writer.join();
  out_reader.join();
  err_reader.join();
  return result;
}

}  // namespace test_support
