#include "platform/windows/windows_error.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <iterator>

namespace platform::windows {

namespace {

struct MappedError {
  unsigned long win32;
  const char* name;
  int error_number;
};

// The Win32 errors a file system call can give, with what they mean to the drive model: a name
// that is not there, access refused, a name that exists, no room, no handle.
constexpr MappedError kMappedErrors[] = {
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", ENOENT},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", ENOENT},
    {ERROR_INVALID_NAME, "ERROR_INVALID_NAME", ENOENT},
    {ERROR_BAD_PATHNAME, "ERROR_BAD_PATHNAME", ENOENT},
    {ERROR_BAD_NETPATH, "ERROR_BAD_NETPATH", ENOENT},
    {ERROR_BAD_NET_NAME, "ERROR_BAD_NET_NAME", ENOENT},
    {ERROR_DIRECTORY, "ERROR_DIRECTORY", ENOTDIR},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", EACCES},
    {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION", EBUSY},
    {ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION", EAGAIN},
    {ERROR_PRIVILEGE_NOT_HELD, "ERROR_PRIVILEGE_NOT_HELD", EPERM},
    {ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT", EROFS},
    {ERROR_CANT_RESOLVE_FILENAME, "ERROR_CANT_RESOLVE_FILENAME", ELOOP},
    {ERROR_NOT_SAME_DEVICE, "ERROR_NOT_SAME_DEVICE", EXDEV},
    {ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS", EEXIST},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS", EEXIST},
    {ERROR_DIR_NOT_EMPTY, "ERROR_DIR_NOT_EMPTY", ENOTEMPTY},
    {ERROR_TOO_MANY_OPEN_FILES, "ERROR_TOO_MANY_OPEN_FILES", EMFILE},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", EBADF},
    {ERROR_DISK_FULL, "ERROR_DISK_FULL", ENOSPC},
    {ERROR_HANDLE_DISK_FULL, "ERROR_HANDLE_DISK_FULL", ENOSPC},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", ENOMEM},
    {ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY", ENOMEM},
    {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED", ENOTSUP},
    {ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION", ENOTSUP},
    {ERROR_CALL_NOT_IMPLEMENTED, "ERROR_CALL_NOT_IMPLEMENTED", ENOTSUP},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", EINVAL},
    {ERROR_NEGATIVE_SEEK, "ERROR_NEGATIVE_SEEK", EINVAL},
    {ERROR_BROKEN_PIPE, "ERROR_BROKEN_PIPE", EPIPE},
    {ERROR_NOT_READY, "ERROR_NOT_READY", EIO},
    {ERROR_CRC, "ERROR_CRC", EIO},
    {ERROR_SECTOR_NOT_FOUND, "ERROR_SECTOR_NOT_FOUND", EIO},
    {ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE", EIO},
    {ERROR_UNABLE_TO_REMOVE_REPLACED, "ERROR_UNABLE_TO_REMOVE_REPLACED", EACCES},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT, "ERROR_UNABLE_TO_MOVE_REPLACEMENT", EACCES},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, "ERROR_UNABLE_TO_MOVE_REPLACEMENT_2", EACCES},
};

struct ErrnoName {
  int error_number;
  const char* name;
};

constexpr ErrnoName kErrnoNames[] = {
    {ENOENT, "ENOENT"}, {ENOTDIR, "ENOTDIR"}, {EACCES, "EACCES"},   {EAGAIN, "EAGAIN"},
    {EPERM, "EPERM"},   {EROFS, "EROFS"},     {ELOOP, "ELOOP"},     {EXDEV, "EXDEV"},
    {EEXIST, "EEXIST"}, {ENOTEMPTY, "ENOTEMPTY"}, {EMFILE, "EMFILE"}, {EBADF, "EBADF"},
    {ENOSPC, "ENOSPC"}, {ENOMEM, "ENOMEM"},   {ENOTSUP, "ENOTSUP"}, {EINVAL, "EINVAL"},
    {EPIPE, "EPIPE"},   {EIO, "EIO"},         {EISDIR, "EISDIR"},   {EBUSY, "EBUSY"},
};

constexpr std::size_t kRemembered = 256;
// For each errno value below kRemembered: 1 + the index in kMappedErrors of the Win32 error last
// mapped to it, 0 for none. Atomic: a console control handler runs on a thread of its own.
std::array<std::atomic<unsigned char>, kRemembered> last_mapped{};

const MappedError* find_mapped(unsigned long win32_error) {
  for (const MappedError& mapped : kMappedErrors) {
    if (mapped.win32 == win32_error) {
      return &mapped;
    }
  }
  return nullptr;
}

}  // namespace

int errno_of(unsigned long win32_error) {
  const MappedError* mapped = find_mapped(win32_error);
  if (mapped == nullptr) {
    return EIO;
  }
  const auto slot = static_cast<std::size_t>(mapped->error_number);
  if (slot < kRemembered) {
    last_mapped[slot] = static_cast<unsigned char>(mapped - std::begin(kMappedErrors) + 1);
  }
  return mapped->error_number;
}

int errno_of_last_error() {
  return errno_of(GetLastError());
}

std::string error_name(int error_number) {
  if (error_number >= 0 && static_cast<std::size_t>(error_number) < kRemembered) {
    const unsigned char index = last_mapped[static_cast<std::size_t>(error_number)];
    if (index != 0) {
      return kMappedErrors[index - 1].name;
    }
  }
  for (const ErrnoName& known : kErrnoNames) {
    if (known.error_number == error_number) {
      return known.name;
    }
  }
  return std::to_string(error_number);
}

std::string win32_error_name(unsigned long win32_error) {
  const MappedError* mapped = find_mapped(win32_error);
  return mapped != nullptr ? mapped->name : "Win32 error " + std::to_string(win32_error);
}

}  // namespace platform::windows
