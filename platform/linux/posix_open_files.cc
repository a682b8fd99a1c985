// PosixHostFs (posix_host_fs.h): open files, their write buffer and read-ahead, and their share
// locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/linux/posix_host_fs.h"
#include "platform/linux/posix_host_fs_paths.h"
#include "platform/linux/posix_retry.h"

namespace platform {

namespace {

// The one byte that stands for `lock`, to be locked or tested as `type`.
struct flock share_lock_range(ShareLock lock, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(PosixHostFs::kShareLockBase + static_cast<std::int64_t>(lock));
  range.l_len = 1;
  return range;
}

}  // namespace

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

}  // namespace platform
