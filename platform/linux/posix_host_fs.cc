#include "platform/linux/posix_host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/linux/interruption.h"
#include "platform/linux/posix_dos_attribute.h"
#include "platform/linux/posix_metadata.h"
#include "platform/linux/posix_retry.h"

namespace platform {

namespace {

constexpr unsigned kNewFileMode = 0666;  // the umask is applied by the kernel
// openat2 reports EAGAIN when a rename raced with the look-up; it is tried again a few times.
constexpr int kOpenat2Attempts = 64;
constexpr std::size_t kEntryBufferSize = 32 * 1024;

// Paths come from the drive model as '/'-joined host names; anything else is refused so that
// "." or ".." can never take a look-up anywhere unexpected.
bool is_plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; });
}

bool is_relative_path(const std::string& path) {
  if (path.empty()) {
    return true;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (!is_plain_component(std::string_view(path).substr(start, end - start))) {
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
    start = slash + 1;
  }
}

HostKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) {
    return HostKind::kFile;
  }
  if (S_ISDIR(mode)) {
    return HostKind::kDirectory;
  }
  return HostKind::kOther;
}

HostKind kind_of_dirent(int dir_fd, unsigned char type, const char* name) {
  switch (type) {
    case DT_REG:
      return HostKind::kFile;
    case DT_DIR:
      return HostKind::kDirectory;
    case DT_UNKNOWN: {
      struct stat info {};
      if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return HostKind::kOther;
      }
      return kind_of(info.st_mode);
    }
    default:
      return HostKind::kOther;
  }
}

// One getdents64 record, read field by field from the buffer.
struct DirectoryRecord {
  std::size_t length = 0;
  unsigned char type = DT_UNKNOWN;
  const char* name = nullptr;
};

bool directory_record_at(const char* data, std::size_t available, DirectoryRecord& out) {
  constexpr std::size_t kLengthOffset = offsetof(struct dirent64, d_reclen);
  constexpr std::size_t kTypeOffset = offsetof(struct dirent64, d_type);
  constexpr std::size_t kNameOffset = offsetof(struct dirent64, d_name);
  if (available < kNameOffset + 1) {
    return false;
  }
  unsigned short length = 0;
  std::memcpy(&length, data + kLengthOffset, sizeof length);
  if (length <= kNameOffset || length > available) {
    return false;
  }
  const char* name = data + kNameOffset;
  if (std::memchr(name, '\0', length - kNameOffset) == nullptr) {
    return false;
  }
  out.length = length;
  out.type = static_cast<unsigned char>(data[kTypeOffset]);
  out.name = name;
  return true;
}

// What the entry's status says; the stored value is read apart.
void fill_from_status(const struct stat& info, HostAttributes& out) {
  out.kind = kind_of(info.st_mode);
  out.owner_writable = (info.st_mode & S_IWUSR) != 0;
  out.size = out.kind == HostKind::kFile ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The one byte that stands for `lock`, to be locked or tested as `type`.
struct flock share_lock_range(ShareLock lock, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(PosixHostFs::kShareLockBase + static_cast<std::int64_t>(lock));
  range.l_len = 1;
  return range;
}

// A path's directory ("" for the root) and its last component.
struct SplitPath {
  std::string_view parent;
  std::string_view name;
};

SplitPath split_last(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {{}, path};
  }
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

PosixHostFs::PosixHostFs(PathWalk walk)
    : walk_(walk), getxattrat_missing_(walk != PathWalk::kOpenat2 || !kernel_has_getxattrat()) {}

PosixHostFs::~PosixHostFs() {
  for (auto& [handle, file] : files_) {
    flush(file);
    ::close(file.fd);
  }
  if (held_.fd >= 0) {
    ::close(held_.fd);
  }
  for (const Root& root : roots_) {
    ::close(root.fd);
  }
  for (const auto& [path, slot] : temporaries_) {
    interruption::forget_temporary(slot);
  }
}

bool PosixHostFs::fail(int error_number) {
  last_errno_ = error_number;
  return false;
}

bool PosixHostFs::fail_from_errno() {
  return fail(errno);
}

bool PosixHostFs::open_root(const std::string& host_path, int& root) {
  const int fd =
      retry_on_eintr([&] { return ::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) {
    return fail_from_errno();
  }
  roots_.push_back(Root{fd, host_path});
  root = static_cast<int>(roots_.size() - 1);
  return true;
}

std::string PosixHostFs::root_path(int root) const {
  if (root < 0 || static_cast<std::size_t>(root) >= roots_.size()) {
    return {};
  }
  return roots_[static_cast<std::size_t>(root)].path;
}

int PosixHostFs::open_beneath(int root, const std::string& path, int flags, unsigned mode) {
  if (root < 0 || static_cast<std::size_t>(root) >= roots_.size()) {
    fail(EBADF);
    return -1;
  }
  if (!is_relative_path(path)) {
    fail(EINVAL);
    return -1;
  }
  const int root_fd = roots_[static_cast<std::size_t>(root)].fd;
  flags |= O_CLOEXEC | O_NOFOLLOW;
  if (walk_ == PathWalk::kOpenat2 && !openat2_missing_) {
    const int fd = open_with_openat2(root_fd, path, flags, mode);
    if (fd >= 0 || last_errno_ != ENOSYS) {
      return fd;
    }
    openat2_missing_ = true;
  }
  return open_component_by_component(root_fd, path, flags, mode);
}

int PosixHostFs::open_with_openat2(int root_fd, const std::string& path, int flags, unsigned mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags));
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* name = path.empty() ? "." : path.c_str();
  long fd = -1;
  for (int attempt = 0; attempt < kOpenat2Attempts; ++attempt) {
    fd = retry_on_eintr([&] { return ::syscall(SYS_openat2, root_fd, name, &how, sizeof how); });
    if (fd >= 0 || errno != EAGAIN) {
      break;
    }
  }
  if (fd < 0) {
    fail_from_errno();
    return -1;
  }
  return static_cast<int>(fd);
}

int PosixHostFs::open_component_by_component(int root_fd, const std::string& path, int flags,
                                             unsigned mode) {
  if (path.empty()) {
    const int fd = retry_on_eintr([&] { return ::openat(root_fd, ".", flags, mode); });
    if (fd < 0) {
      fail_from_errno();
    }
    return fd;
  }
  int dir_fd = root_fd;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
    const bool last = slash == std::string::npos;
    const int component_flags = last ? flags : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = retry_on_eintr(
        [&] { return ::openat(dir_fd, name.c_str(), component_flags, last ? mode : 0u); });
    const int saved_errno = errno;
    if (dir_fd != root_fd) {
      ::close(dir_fd);
    }
    if (fd < 0) {
      fail(saved_errno);
      return -1;
    }
    if (last) {
      return fd;
    }
    dir_fd = fd;
    start = slash + 1;
  }
}

int PosixHostFs::open_parent(int root, const std::string& path, std::string& name) {
  const SplitPath split = split_last(path);
  if (!is_plain_component(split.name)) {
    fail(EINVAL);
    return -1;
  }
  name = split.name;
  return open_beneath(root, std::string(split.parent), O_RDONLY | O_DIRECTORY, 0);
}

int PosixHostFs::parent_for_query(int root, const std::string& path, std::size_t& name_start) {
  const SplitPath split = split_last(path);
  // A parent other than the root is checked when it is opened; a leading '/' is checked here.
  if (!is_plain_component(split.name) || path.front() == '/') {
    fail(EINVAL);
    return -1;
  }
  name_start = path.size() - split.name.size();
  return held_directory(root, split.parent);
}

int PosixHostFs::held_directory(int root, std::string_view path) {
  if (held_.fd >= 0 && held_.root == root && held_.path == path) {
    return held_.fd;
  }
  const std::string opened(path);
  const int fd = open_beneath(root, opened, O_RDONLY | O_DIRECTORY, 0);
  if (fd >= 0) {
    hold_directory(root, opened, fd);
  }
  return fd;
}

void PosixHostFs::hold_directory(int root, std::string_view path, int fd) {
  if (held_.fd >= 0) {
    ::close(held_.fd);
  }
  held_.root = root;
  held_.path = path;
  held_.fd = fd;
}

void PosixHostFs::release_held_directory_under(int root, const std::string& path) {
  if (held_.fd < 0 || held_.root != root) {
    return;
  }
  const bool below = path.empty() || held_.path == path ||
                     (held_.path.size() > path.size() && held_.path.starts_with(path) &&
                      held_.path[path.size()] == '/');
  if (below) {
    ::close(held_.fd);
    held_ = HeldDirectory{};
  }
}

bool PosixHostFs::read_entries(int fd, std::vector<HostEntry>& out) {
  entry_buffer_.resize(kEntryBufferSize);
  out.clear();
  while (true) {
    const ssize_t got = retry_on_eintr(
        [&] { return ::getdents64(fd, entry_buffer_.data(), entry_buffer_.size()); });
    if (got < 0) {
      return fail_from_errno();
    }
    if (got == 0) {
      return true;
    }
    const auto available = static_cast<std::size_t>(got);
    DirectoryRecord record;
    for (std::size_t offset = 0; offset < available; offset += record.length) {
      if (!directory_record_at(entry_buffer_.data() + offset, available - offset, record)) {
        return fail(EIO);
      }
      const std::string_view name(record.name);
      if (name == "." || name == "..") {
        continue;
      }
      out.push_back(HostEntry{std::string(name), kind_of_dirent(fd, record.type, record.name)});
    }
  }
}

bool PosixHostFs::list_directory(int root, const std::string& path, std::vector<HostEntry>& out) {
  // Always opened afresh, so a listing sees the directory that the path names now.
  const int fd = open_beneath(root, path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) {
    // Whatever directory is held under that path is no longer the one the path names.
    release_held_directory_under(root, path);
    return false;
  }
  std::vector<HostEntry> entries;
  if (!read_entries(fd, entries)) {
    ::close(fd);
    return false;
  }
  hold_directory(root, path, fd);
  out = std::move(entries);
  return true;
}

bool PosixHostFs::query_entry(int parent, const char* name, HostAttributes& out) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail_from_errno();
  }
  HostAttributes result;
  fill_from_status(info, result);
  if (result.kind == HostKind::kOther) {
    out = result;
    return true;
  }
  if (!getxattrat_missing_) {
    // Should the entry have been swapped for a link since the fstatat, the link's own
    // attributes are read (it has none), never its target's.
    if (!read_stored_attribute_at(parent, name, result)) {
      return fail_from_errno();
    }
    out = result;
    return true;
  }
  // Opened without following a link and without blocking; the fstat afterwards makes sure it
  // is still the entry looked at above.
  const int fd = retry_on_eintr([&] {
    return ::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) {
    if (!is_missing_attribute(errno)) {
      return fail_from_errno();
    }
    out = result;
    return true;
  }
  struct stat opened {};
  bool ok = ::fstat(fd, &opened) == 0;
  if (ok && !same_entry(opened, info)) {
    errno = EAGAIN;  // replaced while being looked at
    ok = false;
  }
  ok = ok && read_stored_attribute(fd, result);
  const int saved_errno = errno;
  ::close(fd);
  if (!ok) {
    return fail(saved_errno);
  }
  out = result;
  return true;
}

bool PosixHostFs::query(int root, const std::string& path, HostAttributes& out) {
  if (path.empty()) {
    const int fd = open_beneath(root, path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) {
      return false;
    }
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && read_stored_attribute(fd, out);
    const int saved_errno = errno;
    ::close(fd);
    if (!ok) {
      return fail(saved_errno);
    }
    fill_from_status(info, out);
    return true;
  }
  std::size_t name_start = 0;
  const int parent = parent_for_query(root, path, name_start);
  if (parent < 0) {
    return false;
  }
  return query_entry(parent, path.c_str() + name_start, out);
}

bool PosixHostFs::query_listed(int root, const std::string& path, HostKind listed,
                               HostAttributes& out) {
  if (listed != HostKind::kDirectory || getxattrat_missing_ || path.empty()) {
    return PosixHostFs::query(root, path, out);  // the same query, not a second one
  }
  std::size_t name_start = 0;
  const int parent = parent_for_query(root, path, name_start);
  if (parent < 0) {
    return false;
  }
  // Should the directory have been swapped for a link since it was listed, the link's own
  // attributes are read (it has none), never its target's; entering it later fails.
  HostAttributes result;
  result.kind = HostKind::kDirectory;
  if (!read_stored_attribute_at(parent, path.c_str() + name_start, result)) {
    return fail_from_errno();
  }
  out = result;
  return true;
}

bool PosixHostFs::store_attributes(int root, const std::string& path, std::uint8_t stored) {
  char value[8];
  std::snprintf(value, sizeof value, "0x%x", static_cast<unsigned>(stored));
  // Opened without blocking, so that a FIFO in the entry's place is seen and refused below.
  const int fd = open_beneath(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (ok && kind_of(info.st_mode) == HostKind::kOther) {
    errno = EACCES;
    ok = false;
  }
  ok = ok && retry_on_eintr([&] {
               return ::fsetxattr(fd, kDosAttributeName, value, std::strlen(value), 0);
             }) == 0;
  const int saved_errno = errno;
  ::close(fd);
  return ok ? true : fail(saved_errno);
}

bool PosixHostFs::read_metadata(int root, const std::string& path, HostMetadata& out) {
  const int fd = open_beneath(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (ok && !S_ISREG(info.st_mode)) {
    errno = EACCES;
    ok = false;
  }
  ok = ok && read_file_metadata(fd, out);
  const int saved_errno = errno;
  ::close(fd);
  return ok ? true : fail(saved_errno);
}

bool PosixHostFs::apply_metadata(HostHandle handle, const HostMetadata& metadata) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return false;
  }
  return give_file_metadata(file->fd, metadata) ? true : fail_from_errno();
}

bool PosixHostFs::open(int root, const std::string& path, HostOpenMode mode, HostHandle& out) {
  int flags = O_NONBLOCK | O_NOCTTY;  // a FIFO or device must not block or take a terminal
  switch (mode) {
    case HostOpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case HostOpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
    case HostOpenMode::kCreateTruncate:
      flags |= O_RDWR | O_CREAT;  // cut below, once the entry is known to be a regular file
      break;
    case HostOpenMode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  const int fd = open_beneath(root, path, flags, kNewFileMode);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  int error_number = 0;
  if (::fstat(fd, &info) != 0) {
    error_number = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error_number = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    error_number = EACCES;
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error_number = errno;
  } else if (mode == HostOpenMode::kCreateTruncate &&
             retry_on_eintr([&] { return ::ftruncate(fd, 0); }) != 0) {
    error_number = errno;
  }
  if (error_number != 0) {
    ::close(fd);
    return fail(error_number);
  }
  OpenFile& file = files_[fd];
  file = OpenFile{};
  file.fd = fd;
  file.writable = mode != HostOpenMode::kRead;
  out = fd;
  return true;
}

PosixHostFs::OpenFile* PosixHostFs::find(HostHandle handle) {
  const auto it = files_.find(handle);
  if (it == files_.end()) {
    fail(EBADF);
    return nullptr;
  }
  return &it->second;
}

bool PosixHostFs::write_through(OpenFile& file, const char* data, std::size_t count) {
  const std::size_t total = count;
  while (count > 0) {
    const ssize_t written = retry_on_eintr([&] { return ::write(file.fd, data, count); });
    if (written < 0) {
      return fail_from_errno();
    }
    if (written == 0) {
      return fail(ENOSPC);
    }
    data += written;
    count -= static_cast<std::size_t>(written);
  }
  start_writeback(file, total);
  return true;
}

void PosixHostFs::start_writeback(OpenFile& file, std::size_t written) {
  file.since_writeback += written;
  if (file.since_writeback < kWritebackInterval) {
    return;
  }
  file.since_writeback = 0;
  // Only a start: it waits for nothing, and a failure of the writeback is reported by the
  // sync that makes the file durable.
  ::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool PosixHostFs::flush(OpenFile& file) {
  if (file.pending.empty()) {
    return true;
  }
  const bool ok = write_through(file, file.pending.data(), file.pending.size());
  file.pending.clear();  // what could not be written is reported, not tried again
  return ok;
}

bool PosixHostFs::drop_read_ahead(OpenFile& file) {
  const std::size_t unread = file.ahead_size - file.ahead_used;
  file.ahead_size = 0;
  file.ahead_used = 0;
  if (unread == 0) {
    return true;
  }
  if (::lseek(file.fd, -static_cast<off_t>(unread), SEEK_CUR) < 0) {
    return fail_from_errno();
  }
  return true;
}

// Fills `buffer` from the read-ahead, refilled by one read(2) whenever it runs dry; a request
// at least as large as the read-ahead goes to the kernel directly.
long PosixHostFs::read_ahead(OpenFile& file, char* buffer, std::size_t count) {
  std::size_t total = 0;
  while (total < count) {
    if (file.ahead_used < file.ahead_size) {
      const std::size_t taken = std::min(count - total, file.ahead_size - file.ahead_used);
      std::memcpy(buffer + total, file.ahead.data() + file.ahead_used, taken);
      file.ahead_used += taken;
      total += taken;
      continue;
    }
    const std::size_t wanted = count - total;
    const bool direct = wanted >= kReadAheadSize;
    if (!direct && file.ahead.size() < kReadAheadSize) {
      file.ahead.resize(kReadAheadSize);
    }
    char* into = direct ? buffer + total : file.ahead.data();
    const std::size_t size = direct ? wanted : kReadAheadSize;
    const ssize_t got = retry_on_eintr([&] { return ::read(file.fd, into, size); });
    if (got < 0) {
      fail_from_errno();
      return -1;
    }
    if (got == 0) {
      break;
    }
    if (direct) {
      total += static_cast<std::size_t>(got);
    } else {
      file.ahead_size = static_cast<std::size_t>(got);
      file.ahead_used = 0;
    }
  }
  return static_cast<long>(total);
}

long PosixHostFs::read(HostHandle handle, void* buffer, std::size_t count) {
  OpenFile* file = find(handle);
  if (file == nullptr || !flush(*file)) {
    return -1;
  }
  return read_ahead(*file, static_cast<char*>(buffer), count);
}

long PosixHostFs::write(HostHandle handle, const void* buffer, std::size_t count) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return -1;
  }
  if (!file->writable) {
    fail(EBADF);  // as write(2) would say, but now rather than at the flush
    return -1;
  }
  if (!drop_read_ahead(*file)) {
    return -1;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  if (file->pending.size() + count > kWriteBufferSize && !flush(*file)) {
    return -1;
  }
  if (count >= kWriteBufferSize) {
    return write_through(*file, bytes, count) ? static_cast<long>(count) : -1;
  }
  file->pending.insert(file->pending.end(), bytes, bytes + count);
  return static_cast<long>(count);
}

bool PosixHostFs::seek(HostHandle handle, std::int64_t offset, HostSeek origin,
                       std::int64_t& position) {
  OpenFile* file = find(handle);
  if (file == nullptr || !flush(*file)) {
    return false;
  }
  int whence = SEEK_SET;
  if (origin == HostSeek::kCurrent) {
    whence = SEEK_CUR;
    // The kernel offset is ahead of the logical position by the unread read-ahead.
    const auto unread = static_cast<std::int64_t>(file->ahead_size - file->ahead_used);
    if (offset < std::numeric_limits<std::int64_t>::min() + unread) {
      return fail(EINVAL);
    }
    offset -= unread;
  } else if (origin == HostSeek::kEnd) {
    whence = SEEK_END;
  }
  const off_t result = ::lseek(file->fd, static_cast<off_t>(offset), whence);
  if (result < 0) {
    return fail_from_errno();  // the offset has not moved, so the read-ahead still holds
  }
  file->ahead_size = 0;
  file->ahead_used = 0;
  position = static_cast<std::int64_t>(result);
  return true;
}

bool PosixHostFs::truncate(HostHandle handle, std::int64_t length) {
  OpenFile* file = find(handle);
  if (file == nullptr || !flush(*file) || !drop_read_ahead(*file)) {
    return false;
  }
  if (retry_on_eintr([&] { return ::ftruncate(file->fd, static_cast<off_t>(length)); }) != 0) {
    return fail_from_errno();
  }
  return true;
}

bool PosixHostFs::reserve(HostHandle handle, std::int64_t length) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return false;
  }
  if (length <= 0) {
    return true;
  }
  if (retry_on_eintr([&] {
        return ::fallocate(file->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
      }) != 0) {
    return fail_from_errno();
  }
  return true;
}

bool PosixHostFs::sync(HostHandle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr || !flush(*file)) {
    return false;
  }
  if (retry_on_eintr([&] { return ::fsync(file->fd); }) != 0) {
    return fail_from_errno();
  }
  return true;
}

bool PosixHostFs::close(HostHandle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return false;
  }
  bool ok = flush(*file);
  const int fd = file->fd;
  files_.erase(handle);
  // Never retried: on Linux the descriptor is gone even when close reports EINTR.
  if (::close(fd) != 0 && ok) {
    ok = fail_from_errno();
  }
  return ok;
}

bool PosixHostFs::take_share_lock(HostHandle handle, ShareLock lock) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return false;
  }
  struct flock range = share_lock_range(lock, F_RDLCK);
  if (retry_on_eintr([&] { return ::fcntl(file->fd, F_OFD_SETLK, &range); }) != 0) {
    return fail_from_errno();
  }
  return true;
}

bool PosixHostFs::share_lock_held_elsewhere(HostHandle handle, ShareLock lock, bool& held) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return false;
  }
  // A write lock would conflict with any read lock of another open file description; locks of
  // this handle's own description never conflict with it.
  struct flock range = share_lock_range(lock, F_WRLCK);
  if (retry_on_eintr([&] { return ::fcntl(file->fd, F_OFD_GETLK, &range); }) != 0) {
    return fail_from_errno();
  }
  held = range.l_type != F_UNLCK;
  return true;
}

bool PosixHostFs::still_named(HostHandle handle, int root, const std::string& path, bool& named) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    return false;
  }
  struct stat opened {};
  if (::fstat(file->fd, &opened) != 0) {
    return fail_from_errno();
  }
  std::size_t name_start = 0;
  const int parent = parent_for_query(root, path, name_start);
  if (parent < 0) {
    return false;
  }
  struct stat current {};
  if (::fstatat(parent, path.c_str() + name_start, &current, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      return fail_from_errno();
    }
    named = false;
    return true;
  }
  named = same_entry(opened, current);
  return true;
}

bool PosixHostFs::remove(int root, const std::string& path) {
  release_held_directory_under(root, path);
  std::string name;
  const int parent = open_parent(root, path, name);
  if (parent < 0) {
    return false;
  }
  std::optional<interruption::SignalHold> hold;
  if (is_temporary(root, path)) {
    hold.emplace();
  }
  const int result = ::unlinkat(parent, name.c_str(), 0);
  const int saved_errno = errno;
  ::close(parent);
  if (result != 0) {
    return fail(saved_errno);
  }
  forget_temporary(root, path);
  return true;
}

bool PosixHostFs::rename(int root, const std::string& from, const std::string& to) {
  release_held_directory_under(root, from);
  release_held_directory_under(root, to);
  std::string from_name;
  std::string to_name;
  const int from_parent = open_parent(root, from, from_name);
  if (from_parent < 0) {
    return false;
  }
  const int to_parent = open_parent(root, to, to_name);
  if (to_parent < 0) {
    ::close(from_parent);
    return false;
  }
  std::optional<interruption::SignalHold> hold;
  if (is_temporary(root, from)) {
    hold.emplace();
  }
  const bool renamed = ::renameat(from_parent, from_name.c_str(), to_parent, to_name.c_str()) == 0;
  const int error_number = errno;
  if (renamed) {
    forget_temporary(root, from);
    // Once the rename has taken place it is reported as done even if making the directories
    // durable fails: a failed rename would have the caller believe the old file is still there.
    retry_on_eintr([&] { return ::fsync(to_parent); });
    if (split_last(from).parent != split_last(to).parent) {
      retry_on_eintr([&] { return ::fsync(from_parent); });
    }
  }
  ::close(from_parent);
  ::close(to_parent);
  return renamed ? true : fail(error_number);
}

bool PosixHostFs::mark_temporary(int root, const std::string& path) {
  std::string name;
  const int parent = open_parent(root, path, name);
  if (parent < 0) {
    return false;
  }
  const int slot = interruption::add_temporary(parent, name);
  if (slot < 0) {
    return fail(EMFILE);
  }
  temporaries_[{root, path}] = slot;
  return true;
}

bool PosixHostFs::is_temporary(int root, const std::string& path) const {
  return temporaries_.contains({root, path});
}

void PosixHostFs::forget_temporary(int root, const std::string& path) {
  const auto it = temporaries_.find({root, path});
  if (it != temporaries_.end()) {
    interruption::forget_temporary(it->second);
    temporaries_.erase(it);
  }
}

}  // namespace platform
