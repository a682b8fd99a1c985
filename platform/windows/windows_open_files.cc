// WindowsHostFs: open files, their reads and writes, and the share locks on them.
#include <cerrno>
#include <limits>

#include "platform/windows/windows_error.h"
#include "platform/windows/windows_handle.h"
#include "platform/windows/windows_host_fs.h"

namespace platform {

namespace {

// The largest piece one ReadFile or WriteFile call takes.
constexpr std::size_t kLargestTransfer = 1u << 30;

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

DWORD disposition_of(HostOpenMode mode) {
  switch (mode) {
    case HostOpenMode::kCreateTruncate:
      return OPEN_ALWAYS;  // cut to 0 after: CREATE_ALWAYS would reset the attributes
    case HostOpenMode::kCreateNew:
      return CREATE_NEW;
    case HostOpenMode::kRead:
    case HostOpenMode::kReadWrite:
      break;
  }
  return OPEN_EXISTING;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD desired_access(Access access) {
  switch (access) {
    case Access::kRead:
      return GENERIC_READ;
    case Access::kWrite:
      return GENERIC_WRITE;
    case Access::kReadWrite:
      break;
  }
  return GENERIC_READ | GENERIC_WRITE;
}

// What the DOS share mode lets others do, and always removal and renaming: DOS has no say in
// them, and a held file stays one that can be renamed over, as on Linux. ReplaceFileW opens
// the file it replaces for DELETE, so a run's own hold on its target must share deletion.
DWORD share_mode_of(Share share) {
  switch (share) {
    case Share::kDenyReadWrite:
      return FILE_SHARE_DELETE;
    case Share::kDenyWrite:
      return FILE_SHARE_READ | FILE_SHARE_DELETE;
    case Share::kDenyRead:
      return FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    case Share::kCompatibility:
    case Share::kDenyNone:
      break;
  }
  return kShareAll;
}

}  // namespace

WindowsHostFs::OpenFile* WindowsHostFs::find(HostHandle handle) {
  const auto found = files_.find(handle);
  return found != files_.end() && found->second.handle != INVALID_HANDLE_VALUE ? &found->second
                                                                               : nullptr;
}

HANDLE WindowsHostFs::open_handle(HostHandle handle) {
  const OpenFile* file = find(handle);
  return file != nullptr ? file->handle : INVALID_HANDLE_VALUE;
}

bool WindowsHostFs::open(int root, const std::string& path, HostOpenMode mode, HostHandle& out) {
  const DWORD access = mode == HostOpenMode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  if (open_file(root, path, mode, access, kShareAll, out)) {
    return true;
  }
  return last_errno_ == EBUSY && mode != HostOpenMode::kCreateNew &&
         duplicate_own(root, path, access, out);
}

bool WindowsHostFs::open_shared(int root, const std::string& path, HostOpenMode mode, Access access,
                                Share share, HostHandle& out) {
  if (!open_file(root, path, mode, desired_access(access), share_mode_of(share), out)) {
    return false;
  }
  files_[out].native_sharing = true;
  return true;
}

bool WindowsHostFs::open_file(int root, const std::string& path, HostOpenMode mode, DWORD access,
                              DWORD share, HostHandle& out) {
  std::wstring full;
  if (!full_path(root, path, full) || !beneath_without_reparse(root, path)) {
    return false;
  }
  windows::Handle file(open_entry(full, access, disposition_of(mode), share));
  if (!file.valid()) {
    return fail_from_last_error();
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file.get(), &information)) {
    return fail_from_last_error();
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail(ELOOP);
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(EISDIR);
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return fail(EACCES);
  }
  if (mode == HostOpenMode::kCreateTruncate && !SetEndOfFile(file.get())) {
    return fail_from_last_error();
  }
  out = next_handle_++;
  files_[out] = OpenFile{file.release(), 0, root, path, access, share, false};
  return true;
}

// A duplicate shares the open file itself, which Windows checks no share mode against again.
bool WindowsHostFs::duplicate_own(int root, const std::string& path, DWORD access,
                                  HostHandle& out) {
  for (const auto& [handle, file] : files_) {
    if (file.root != root || file.path != path || file.handle == INVALID_HANDLE_VALUE ||
        (file.access & access) != access) {
      continue;
    }
    HANDLE duplicate = INVALID_HANDLE_VALUE;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, file.handle, process, &duplicate, access, FALSE, 0)) {
      return fail_from_last_error();
    }
    windows::Handle owned(duplicate);
    if (!SetFilePointerEx(owned.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
      return fail_from_last_error();
    }
    out = next_handle_++;
    files_[out] = OpenFile{owned.release(), 0, root, path, access, file.share, file.native_sharing};
    return true;
  }
  return fail(EBUSY);
}

long WindowsHostFs::read(HostHandle handle, void* buffer, std::size_t count) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    fail(EBADF);
    return -1;
  }
  DWORD done = 0;
  const auto piece = static_cast<DWORD>(count < kLargestTransfer ? count : kLargestTransfer);
  if (!ReadFile(file->handle, buffer, piece, &done, nullptr)) {
    fail_from_last_error();
    return -1;
  }
  return static_cast<long>(done);
}

long WindowsHostFs::write(HostHandle handle, const void* buffer, std::size_t count) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    fail(EBADF);
    return -1;
  }
  const char* bytes = static_cast<const char*>(buffer);
  std::size_t written = 0;
  while (written < count) {
    const std::size_t left = count - written;
    const auto piece = static_cast<DWORD>(left < kLargestTransfer ? left : kLargestTransfer);
    DWORD done = 0;
    if (!WriteFile(file->handle, bytes + written, piece, &done, nullptr)) {
      fail_from_last_error();
      return -1;
    }
    if (done == 0) {
      fail(ENOSPC);
      return -1;
    }
    written += done;
  }
  return static_cast<long>(count);
}

bool WindowsHostFs::seek(HostHandle handle, std::int64_t offset, HostSeek origin,
                         std::int64_t& position) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return fail(EBADF);
  }
  const DWORD method = origin == HostSeek::kSet       ? FILE_BEGIN
                       : origin == HostSeek::kCurrent ? FILE_CURRENT
                                                      : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER reached;
  if (!SetFilePointerEx(file->handle, distance, &reached, method)) {
    return fail_from_last_error();
  }
  position = reached.QuadPart;
  return true;
}

bool WindowsHostFs::truncate(HostHandle handle, std::int64_t length) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return fail(EBADF);
  }
  if (length < 0) {
    return fail(EINVAL);
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  return SetFileInformationByHandle(file->handle, FileEndOfFileInfo, &end, sizeof end)
             ? true
             : fail_from_last_error();
}

bool WindowsHostFs::reserve(HostHandle handle, std::int64_t length) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return fail(EBADF);
  }
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file->handle, FileStandardInfo, &standard, sizeof standard)) {
    return fail_from_last_error();
  }
  if (standard.AllocationSize.QuadPart >= length) {
    return true;
  }
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = length;
  return SetFileInformationByHandle(file->handle, FileAllocationInfo, &allocation,
                                    sizeof allocation)
             ? true
             : fail_from_last_error();
}

bool WindowsHostFs::sync(HostHandle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return fail(EBADF);
  }
  return FlushFileBuffers(file->handle) ? true : fail_from_last_error();
}

bool WindowsHostFs::close(HostHandle handle) {
  const auto found = files_.find(handle);
  if (found == files_.end()) {
    return fail(EBADF);
  }
  const HANDLE file = found->second.handle;
  const bool released = found->second.released;
  files_.erase(found);
  if (released) {
    return true;
  }
  if (file == INVALID_HANDLE_VALUE) {
    return fail(EBADF);  // lost when it was opened again after a replacement
  }
  return CloseHandle(file) ? true : fail_from_last_error();
}

bool WindowsHostFs::lock_byte(HANDLE handle, std::uint64_t offset, bool exclusive) {
  OVERLAPPED overlapped = at_offset(offset);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(handle, flags, 0, 1, 0, &overlapped) != 0;
}

bool WindowsHostFs::unlock_byte(HANDLE handle, std::uint64_t offset) {
  OVERLAPPED overlapped = at_offset(offset);
  return UnlockFileEx(handle, 0, 1, 0, &overlapped) != 0;
}

bool WindowsHostFs::take_share_lock(HostHandle handle, ShareLock lock) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return fail(EBADF);
  }
  if (file->native_sharing) {
    return true;  // Windows keeps this handle's share mode itself
  }
  const unsigned bit = 1u << static_cast<unsigned>(lock);
  if ((file->held_locks & bit) != 0) {
    return true;
  }
  if (!lock_byte(file->handle, kShareLockBase + static_cast<std::uint64_t>(lock), false)) {
    return fail_from_last_error();
  }
  file->held_locks |= bit;
  return true;
}

// Windows tells no lock's holder; an exclusive lock that this handle could take on the byte
// shows that nobody holds it. This handle's own shared lock is let go for the test and taken
// again at once.
bool WindowsHostFs::share_lock_held_elsewhere(HostHandle handle, ShareLock lock, bool& held) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return fail(EBADF);
  }
  if (file->native_sharing) {
    held = false;  // an open that another's share mode ruled out did not open
    return true;
  }
  const std::uint64_t offset = kShareLockBase + static_cast<std::uint64_t>(lock);
  const bool mine = (file->held_locks & (1u << static_cast<unsigned>(lock))) != 0;
  if (mine && !unlock_byte(file->handle, offset)) {
    return fail_from_last_error();
  }
  bool result = true;
  if (lock_byte(file->handle, offset, true)) {
    held = false;
    unlock_byte(file->handle, offset);
  } else if (GetLastError() == ERROR_LOCK_VIOLATION) {
    held = true;
  } else {
    result = fail_from_last_error();
  }
  if (mine && !lock_byte(file->handle, offset, false)) {
    return fail_from_last_error();
  }
  return result;
}

bool WindowsHostFs::still_named(HostHandle handle, int root, const std::string& path, bool& named) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return fail(EBADF);
  }
  std::wstring full;
  if (!full_path(root, path, full)) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION open_one;
  if (!GetFileInformationByHandle(file->handle, &open_one)) {
    return fail_from_last_error();
  }
  const windows::Handle entry(open_entry(full, 0, OPEN_EXISTING));
  if (!entry.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      named = false;
      return true;
    }
    return fail(windows::errno_of(error));
  }
  BY_HANDLE_FILE_INFORMATION named_one;
  if (!GetFileInformationByHandle(entry.get(), &named_one)) {
    return fail_from_last_error();
  }
  named = same_file(open_one, named_one);
  return true;
}

std::vector<std::pair<HostHandle, std::int64_t>> WindowsHostFs::close_files_of(
    int root, const std::string& path) {
  std::vector<std::pair<HostHandle, std::int64_t>> closed;
  for (auto& [handle, file] : files_) {
    if (file.root != root || file.path != path || file.handle == INVALID_HANDLE_VALUE) {
      continue;
    }
    LARGE_INTEGER position{};
    SetFilePointerEx(file.handle, LARGE_INTEGER{}, &position, FILE_CURRENT);
    CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
    closed.emplace_back(handle, position.QuadPart);
  }
  return closed;
}

void WindowsHostFs::reopen_files_of(const std::vector<std::pair<HostHandle, std::int64_t>>& closed,
                                    int root, const std::string& path) {
  std::wstring full;
  if (!full_path(root, path, full)) {
    return;
  }
  for (const auto& [handle, position] : closed) {
    const auto found = files_.find(handle);
    if (found == files_.end()) {
      continue;
    }
    OpenFile* file = &found->second;
    // A file that cannot be opened again stays closed: its next call fails with EBADF.
    file->handle = open_entry(full, file->access, OPEN_EXISTING, file->share);
    file->path = path;
    if (file->handle == INVALID_HANDLE_VALUE) {
      continue;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = position;
    SetFilePointerEx(file->handle, distance, nullptr, FILE_BEGIN);
    for (unsigned lock = 0; lock < 4; ++lock) {
      if ((file->held_locks & (1u << lock)) != 0) {
        lock_byte(file->handle, kShareLockBase + lock, false);
      }
    }
  }
}

}  // namespace platform
