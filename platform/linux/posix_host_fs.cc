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

#include "platform/linux/posix_dos_attribute.h"
#include "platform/linux/posix_host_fs_paths.h"
#include "platform/linux/posix_metadata.h"
#include "platform/linux/posix_retry.h"
#include "platform/linux/posix_signal_host.h"
#include "platform/process/interruption.h"

namespace platform {

namespace {

constexpr unsigned kNewFileMode = 0666;  // the umask is applied by the kernel
constexpr std::size_t kEntryBufferSize = 32 * 1024;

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
  // Samba's binary value keeps its other fields (the creation time): only the attributes change.
  std::string value;
  ok = ok && read_dos_attribute_value(fd, value);
  if (ok) {
    value = updated_dos_attribute(value, stored);
  }
  ok = ok && retry_on_eintr([&] {
               return ::fsetxattr(fd, kDosAttributeName, value.data(), value.size(), 0);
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
