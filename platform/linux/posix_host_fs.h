// The real HostFs over POSIX: every path is opened beneath its drive root with openat2
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS), so no link is ever followed
// and nothing outside a root is reached; where the kernel has no openat2, the path is walked one
// component at a time with openat(O_NOFOLLOW). Only regular files are ever opened as files: a
// FIFO or device is opened non-blocking, seen by fstat and closed again, so it never blocks.
//
// Writes are buffered per handle (kWriteBufferSize); a failure to write the buffer out is
// reported by the operation that flushed it (the next write, read, seek, truncate, sync or
// close). Every kWritebackInterval bytes handed to the kernel, writeback of the file is started,
// so that a later sync has little left to wait for. Small reads are served from a read-ahead
// buffer per handle (kReadAheadSize), filled by one read(2); the position a caller sees is the
// logical one, and a write, seek or truncate first gives the unread bytes back to the kernel
// (the file offset is moved back to the logical position). A handle never holds buffered
// writes and read-ahead at once. Descriptors are close-on-exec; calls are retried on EINTR.
//
// The directory listed or queried last stays open (one descriptor), so that querying the
// entries of a listing costs two calls each: fstatat(AT_SYMLINK_NOFOLLOW) and getxattrat
// (AT_SYMLINK_NOFOLLOW), neither of which follows a link in the last component. Every listing
// opens its directory afresh and holds that descriptor instead; a listing that fails, and a
// rename or remove that names the held directory or one above it, let it go. Only queries use
// it: changes, opens and attribute stores always resolve their path afresh. A directory that
// another process moves while it is held goes on being queried under its old path until the
// next listing, as an open directory would be. On a kernel without getxattrat the entry is
// opened without following a link, checked to be the entry just looked at, and read with
// fgetxattr.
//
// Share locks are open file description locks (F_OFD_SETLK, shared) on one byte each at
// kShareLockBase + the ShareLock value. The base lies beyond the largest file that the usual
// Linux file systems can hold, so a lock never covers data.
//
// Its sources: posix_host_fs.cc (roots, listings, queries, changes of entries),
// posix_path_walk.cc (paths beneath a root, the held directory), posix_open_files.cc (open
// files, their buffers and share locks).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder/host_fs.h"

namespace platform {

class PosixHostFs : public HostFs {
 public:
  enum class PathWalk : std::uint8_t {
    kOpenat2,  // openat2 and getxattrat when the kernel has them, else the fallbacks
    // Always the fallbacks of older kernels: openat component by component, and the attribute
    // read through an opened entry (tests use it to cover those paths).
    kComponentByComponent,
  };

  static constexpr std::size_t kWriteBufferSize = 64 * 1024;
  static constexpr std::size_t kReadAheadSize = 64 * 1024;
  // Writing a 267 MB file in 1 MiB writes, writeback started every 1 MiB was as fast as every
  // 8 MiB and left its sync about 1 ms to wait (8 MiB: 2 to 5 ms); left to the sync alone, the
  // file took a quarter to a half longer and the sync waited as long as dd conv=fsync's.
  static constexpr std::size_t kWritebackInterval = 1024 * 1024;
  static constexpr std::int64_t kShareLockBase = 0x7FFF'FFFF'0000;

  explicit PosixHostFs(PathWalk walk = PathWalk::kOpenat2);
  ~PosixHostFs() override;  // closes every handle and root still open
  PosixHostFs(const PosixHostFs&) = delete;
  PosixHostFs& operator=(const PosixHostFs&) = delete;

  bool open_root(const std::string& host_path, int& root) override;
  std::string root_path(int root) const override;
  bool list_directory(int root, const std::string& path, std::vector<HostEntry>& out) override;
  bool query(int root, const std::string& path, HostAttributes& out) override;
  // A listed directory costs one call: its stored attribute alone.
  bool query_listed(int root, const std::string& path, HostKind listed,
                    HostAttributes& out) override;
  bool store_attributes(int root, const std::string& path, std::uint8_t stored) override;
  bool read_metadata(int root, const std::string& path, HostMetadata& out) override;
  bool apply_metadata(HostHandle handle, const HostMetadata& metadata) override;
  bool open(int root, const std::string& path, HostOpenMode mode, HostHandle& out) override;
  long read(HostHandle handle, void* buffer, std::size_t count) override;
  long write(HostHandle handle, const void* buffer, std::size_t count) override;
  bool seek(HostHandle handle, std::int64_t offset, HostSeek origin,
            std::int64_t& position) override;
  bool truncate(HostHandle handle, std::int64_t length) override;
  // fallocate(FALLOC_FL_KEEP_SIZE); a file system that cannot reserve space fails with
  // EOPNOTSUPP.
  bool reserve(HostHandle handle, std::int64_t length) override;
  bool sync(HostHandle handle) override;
  bool close(HostHandle handle) override;
  bool take_share_lock(HostHandle handle, ShareLock lock) override;
  bool share_lock_held_elsewhere(HostHandle handle, ShareLock lock, bool& held) override;
  bool still_named(HostHandle handle, int root, const std::string& path, bool& named) override;
  bool remove(int root, const std::string& path) override;
  bool rename(int root, const std::string& from, const std::string& to) override;
  // Registered with interruption.h as its directory's descriptor and its name; renaming it
  // into place or removing it forgets it, with the signals held off in between.
  bool mark_temporary(int root, const std::string& path) override;
  int last_errno() const override { return last_errno_; }

 private:
  struct Root {
    int fd = -1;
    std::string path;
  };
  struct OpenFile {
    int fd = -1;
    bool writable = false;
    std::vector<char> pending;  // written by the caller, not yet handed to the kernel
    // Read from the kernel ahead of the caller: ahead[ahead_used, ahead_size) is unread, and
    // the kernel's file offset lies that many bytes beyond the logical position.
    std::vector<char> ahead;
    std::size_t ahead_size = 0;
    std::size_t ahead_used = 0;
    std::size_t since_writeback = 0;  // bytes handed to the kernel since writeback was started
  };
  // The one directory kept open for queries; fd -1 when none is.
  struct HeldDirectory {
    int root = -1;
    std::string path;
    int fd = -1;
  };

  // An fd for `path` beneath the root (never through a link), or -1 with last_errno_ set.
  int open_beneath(int root, const std::string& path, int flags, unsigned mode);
  int open_with_openat2(int root_fd, const std::string& path, int flags, unsigned mode);
  int open_component_by_component(int root_fd, const std::string& path, int flags, unsigned mode);
  // The directory holding `path` and the last component's name.
  int open_parent(int root, const std::string& path, std::string& name);
  // The held descriptor of directory `path` (not to be closed by the caller), opened and held
  // when another or none is held; -1 with last_errno_ set. Builds no string when it is held.
  int held_directory(int root, std::string_view path);
  void hold_directory(int root, std::string_view path, int fd);
  // Lets the held directory go when `path` names it or a directory above it.
  void release_held_directory_under(int root, const std::string& path);
  bool read_entries(int fd, std::vector<HostEntry>& out);
  bool query_entry(int parent, const char* name, HostAttributes& out);
  // The held parent of `path` and where its last component starts, or -1.
  int parent_for_query(int root, const std::string& path, std::size_t& name_start);
  OpenFile* find(HostHandle handle);
  bool flush(OpenFile& file);
  // Hands the unread read-ahead back: the kernel offset returns to the logical position.
  bool drop_read_ahead(OpenFile& file);
  long read_ahead(OpenFile& file, char* buffer, std::size_t count);
  bool write_through(OpenFile& file, const char* data, std::size_t count);
  void start_writeback(OpenFile& file, std::size_t written);
  bool fail(int error_number);
  bool fail_from_errno();
  bool is_temporary(int root, const std::string& path) const;
  void forget_temporary(int root, const std::string& path);

  PathWalk walk_;
  bool openat2_missing_ = false;
  bool getxattrat_missing_ = false;
  std::vector<Root> roots_;
  HeldDirectory held_;
  std::vector<char> entry_buffer_;  // getdents64 records
  std::map<HostHandle, OpenFile> files_;
  std::map<std::pair<int, std::string>, int> temporaries_;  // (root, path) -> interruption slot
  int last_errno_ = 0;
};

}  // namespace platform
