// The seam between the DOS drive model and the host: a small set of host file system
// operations on paths relative to a drive root. The drive model (Dos) resolves every DOS path
// to real host names first and only then calls down here, so an implementation never sees a
// name the drive model did not find in a listing. PosixHostFs is the real one;
// FaultInjectingHostFs wraps another to fail chosen calls in tests.
//
// Paths: components joined by '/', no leading or trailing '/', "" is the root itself.
//
// Error rule: a failing call returns false (read and write, which return a count: -1); its
// out-values are then undefined; the reason is the errno value last_errno() gives until the
// next call. No call throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/share_mode.h"  // ShareLock: the byte range of each share-mode claim

namespace platform {

enum class HostKind : std::uint8_t { kFile, kDirectory, kOther };

struct HostEntry {
  std::string name;  // host name, byte for byte
  HostKind kind = HostKind::kOther;
};

// What the host stores about an entry that DOS attributes are made from.
struct HostAttributes {
  HostKind kind = HostKind::kOther;
  bool owner_writable = true;
  bool has_stored = false;  // user.DOSATTRIB present and in one of its forms
  std::uint8_t stored = 0;  // its value, all bits as stored
  std::uint64_t size = 0;   // bytes, for a file
};

// What the host stores about a file besides its data: what a replacement must carry over to be
// the same file to everyone else who uses it.
struct HostMetadata {
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;   // permission bits, with the set-id and sticky bits
  std::uint64_t links = 1;  // hard links to the file
  // Every extended attribute (POSIX ACLs and user.DOSATTRIB among them): name, value byte for
  // byte.
  std::vector<std::pair<std::string, std::string>> extended;
};

enum class HostOpenMode : std::uint8_t {
  kRead,            // existing file, read only
  kReadWrite,       // existing file, read and write
  kCreateTruncate,  // read and write; made when missing, cut to 0 when present
  kCreateNew,       // read and write; fails with EEXIST when the name exists
};

using HostHandle = int;

enum class HostSeek : std::uint8_t { kSet, kCurrent, kEnd };

class HostFs {
 public:
  virtual ~HostFs() = default;

  // Opens the directory at host_path (absolute or relative to the working directory) as a drive
  // root; `root` identifies it in every later call. Links in host_path itself are followed.
  virtual bool open_root(const std::string& host_path, int& root) = 0;
  // The host path that `root` was opened from, for diagnostics.
  virtual std::string root_path(int root) const = 0;

  // Entries of a directory, "." and ".." left out, in no particular order.
  virtual bool list_directory(int root, const std::string& path, std::vector<HostEntry>& out) = 0;
  // Never follows a link: a link reports kOther.
  virtual bool query(int root, const std::string& path, HostAttributes& out) = 0;
  // query() of an entry that a listing just reported as `listed`; a host may take the kind
  // from there and skip finding out what only other kinds need (a directory has no size and no
  // read-only bit of its own). An entry that has changed kind since may be reported as listed.
  virtual bool query_listed(int root, const std::string& path, HostKind listed,
                            HostAttributes& out) {
    static_cast<void>(listed);
    return query(root, path, out);
  }
  // Stores `stored` as the entry's attributes; a value in Samba's binary form keeps every field
  // but its attributes (dos_attribute_value.h).
  virtual bool store_attributes(int root, const std::string& path, std::uint8_t stored) = 0;
  // What the host stores about the file at `path`.
  virtual bool read_metadata(int root, const std::string& path, HostMetadata& out) = 0;
  // Gives the open file `handle` the owner, group, mode and extended attributes of `metadata`,
  // and no other extended attributes (`links` is not set). Fails with EPERM, EACCES or ENOTSUP
  // when the host does not let this process give the file one of them.
  virtual bool apply_metadata(HostHandle handle, const HostMetadata& metadata) = 0;

  virtual bool open(int root, const std::string& path, HostOpenMode mode, HostHandle& out) = 0;
  // open() of a file that the drive model opens for `access` sharing it as `share` says. A host
  // whose own opens carry share modes applies them here, failing with EBUSY when an open of
  // the file elsewhere rules this one out or this one rules an open elsewhere out, and then
  // takes every share lock of the handle as held and none as held elsewhere. Every other host
  // opens as open() does, and the share locks keep the share modes.
  virtual bool open_shared(int root, const std::string& path, HostOpenMode mode, Access access,
                           Share share, HostHandle& out) {
    static_cast<void>(access);
    static_cast<void>(share);
    return open(root, path, mode, out);
  }
  // Bytes read (0 at end of file) or -1.
  virtual long read(HostHandle handle, void* buffer, std::size_t count) = 0;
  // All `count` bytes or -1; writes may be buffered, a failure to flush them is reported by the
  // next write, seek, sync or close of the handle.
  virtual long write(HostHandle handle, const void* buffer, std::size_t count) = 0;
  virtual bool seek(HostHandle handle, std::int64_t offset, HostSeek origin,
                    std::int64_t& position) = 0;
  // Cuts or extends the file to `length` bytes.
  virtual bool truncate(HostHandle handle, std::int64_t length) = 0;
  // Reserves room on the disk for the first `length` bytes of the file without changing its
  // size or its data, so that writing them later cannot run out of space (ENOSPC when there is
  // none).
  virtual bool reserve(HostHandle handle, std::int64_t length) = 0;
  // Flushes buffered writes and makes the data durable (fsync).
  virtual bool sync(HostHandle handle) = 0;
  // Flushes and releases the handle, which is gone even when this fails.
  virtual bool close(HostHandle handle) = 0;
  // Share locks are shared (read) locks on reserved byte ranges far beyond any file's data,
  // held until the handle is closed. `held` tells whether an open file description other than
  // this handle's holds `lock` on the same file.
  virtual bool take_share_lock(HostHandle handle, ShareLock lock) = 0;
  virtual bool share_lock_held_elsewhere(HostHandle handle, ShareLock lock, bool& held) = 0;
  // Whether `path` still names the file open as `handle`: another process may have renamed
  // another file over that name, or removed it, since it was opened.
  virtual bool still_named(HostHandle handle, int root, const std::string& path, bool& named) = 0;

  virtual bool remove(int root, const std::string& path) = 0;
  // Renames `from` to `to`, replacing `to` when it exists. True once `to` names the file, and
  // then also when making the directories durable (fsync) afterwards fails: the rename cannot
  // be taken back, and reporting it as failed would have the caller believe the old file is
  // still in place. What is promised is the rename; the directories' durability is attempted.
  virtual bool rename(int root, const std::string& from, const std::string& to) = 0;
  // `path` is a file this process has just made to take another's place: should the run be
  // interrupted before it is renamed or removed, it is removed (interruption.h). A host that
  // cannot do that does nothing.
  virtual bool mark_temporary(int root, const std::string& path) {
    static_cast<void>(root);
    static_cast<void>(path);
    return true;
  }

  // The errno value of the last call that failed.
  virtual int last_errno() const = 0;
};

}  // namespace platform
