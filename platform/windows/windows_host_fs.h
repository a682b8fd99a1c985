// The real HostFs over Win32. Every path is the drive root's final path (GetFinalPathNameByHandleW,
// in the "\\?\" form that has no length limit) with the relative path's parts below it, and is
// opened with FILE_FLAG_OPEN_REPARSE_POINT; every directory on the way and the entry itself are
// checked not to be reparse points (symbolic links, junctions, mount points), so that none is
// followed and nothing outside a root is reached. A listing reports a reparse point as kOther,
// which the drive model never shows.
//
// Attributes are the files' own (read-only, hidden, system, archive): the stored attribute of a
// query is the entry's FILE_ATTRIBUTE_* bits. The drive model's opens carry the DOS share mode
// as Windows' own (open_shared), so it excludes every program on the host; compatibility mode
// shares as deny none, and every open shares delete, as on Linux a held file may be renamed
// over. The host's other opens share everything, and on them share locks are byte-range locks
// (LockFileEx, shared, one byte each at kShareLockBase + the ShareLock value, far beyond any
// file's data). A rename onto an existing file is ReplaceFileW, which keeps the target's
// security descriptor, creation time and alternate data streams; the DOS attributes are carried
// over by read_metadata and apply_metadata, and the hard link count is read, so that a file
// with several links is rewritten in place. Temporaries are registered with the console control
// handler, which removes them when the run is ended (windows_signal_host.h).
//
// Reads and writes go to the file at once; sync is FlushFileBuffers. ReplaceFileW opens the
// replacement sharing nothing, so this process's own handles of a temporary are closed for the
// call and opened again under the new name. Where the file system cannot replace (no
// ReplaceFileW), MoveFileExW moves the replacement over the target, which Windows refuses
// while any handle of the target is open, one sharing deletion too: this process's own holds
// of the target are let go for the move (a hold whose file was replaced can only be closed).
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder/host_fs.h"

namespace platform {

class WindowsHostFs : public HostFs {
 public:
  static constexpr std::uint64_t kShareLockBase = 0x7FFF'FFFF'0000;

  WindowsHostFs() = default;
  ~WindowsHostFs() override;  // closes every handle still open
  WindowsHostFs(const WindowsHostFs&) = delete;
  WindowsHostFs& operator=(const WindowsHostFs&) = delete;

  bool open_root(const std::string& host_path, int& root) override;
  std::string root_path(int root) const override;
  bool list_directory(int root, const std::string& path, std::vector<HostEntry>& out) override;
  bool query(int root, const std::string& path, HostAttributes& out) override;
  bool store_attributes(int root, const std::string& path, std::uint8_t stored) override;
  // The link count, and in `mode` the file's DOS attributes (its FILE_ATTRIBUTE_ read-only,
  // hidden, system and archive bits); owner, group and extended attributes stay empty: Windows
  // keeps a file's security descriptor, creation time and streams through the replacement.
  bool read_metadata(int root, const std::string& path, HostMetadata& out) override;
  // Gives the open file the DOS attributes in `metadata.mode`.
  bool apply_metadata(HostHandle handle, const HostMetadata& metadata) override;
  // Opens sharing read, write and delete with every other open. An open that this process's
  // own share mode rules out (the drive writing over a file it holds denying writes) is a
  // duplicate of that own handle instead, set to the file's start: the two share one position.
  bool open(int root, const std::string& path, HostOpenMode mode, HostHandle& out) override;
  // Opens with the access and the share mode themselves (dwShareMode), so that they exclude
  // every Windows program that opens the file, not only this layer's; EBUSY on
  // ERROR_SHARING_VIOLATION. The handle's share locks are then Windows' own.
  bool open_shared(int root, const std::string& path, HostOpenMode mode, Access access, Share share,
                   HostHandle& out) override;
  long read(HostHandle handle, void* buffer, std::size_t count) override;
  long write(HostHandle handle, const void* buffer, std::size_t count) override;
  bool seek(HostHandle handle, std::int64_t offset, HostSeek origin,
            std::int64_t& position) override;
  bool truncate(HostHandle handle, std::int64_t length) override;
  // The file's allocation size (FileAllocationInfo): room reserved, size and data unchanged.
  bool reserve(HostHandle handle, std::int64_t length) override;
  bool sync(HostHandle handle) override;
  bool close(HostHandle handle) override;
  bool take_share_lock(HostHandle handle, ShareLock lock) override;
  bool share_lock_held_elsewhere(HostHandle handle, ShareLock lock, bool& held) override;
  bool still_named(HostHandle handle, int root, const std::string& path, bool& named) override;
  // A read-only file is removed too: read-only is the drive model's to enforce.
  bool remove(int root, const std::string& path) override;
  // ReplaceFileW when `to` is an existing file, else MoveFileExW; both write through.
  bool rename(int root, const std::string& from, const std::string& to) override;
  bool mark_temporary(int root, const std::string& path) override;
  int last_errno() const override { return last_errno_; }

 protected:
  // ReplaceFileW of `replaced` by `replacement`, keeping no backup; its error in GetLastError.
  // A test stands a file system without it (ERROR_NOT_SUPPORTED) under the host here.
  virtual bool replace_file(const std::wstring& replaced, const std::wstring& replacement);

 private:
  struct Root {
    std::wstring prefix;  // "\\?\D:\Retro\C"
    std::string path;     // as given to open_root
  };
  struct OpenFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    unsigned held_locks = 0;  // bit per ShareLock taken
    int root = -1;            // where it was opened, for reopening it under a new name
    std::string path;
    DWORD access = 0;
    DWORD share = 0;              // FILE_SHARE_* it was opened with
    bool native_sharing = false;  // its share mode is the DOS one: no byte-range locks
    // It held a file that was then moved over (no handle left): closing it is all it can do.
    bool released = false;
  };

  // The full path of `path` beneath `root`; false (EBADF) for an unknown root.
  bool full_path(int root, const std::string& path, std::wstring& out);
  // False (ELOOP) when a directory above the entry, below the root, is a reparse point.
  bool beneath_without_reparse(int root, const std::string& path);
  // Opens the entry itself, never what a reparse point names.
  HANDLE open_entry(const std::wstring& full, DWORD access, DWORD disposition,
                    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  bool open_file(int root, const std::string& path, HostOpenMode mode, DWORD access, DWORD share,
                 HostHandle& out);
  // A new handle of this process's own open of (root, path) that has `access`, at the start.
  bool duplicate_own(int root, const std::string& path, DWORD access, HostHandle& out);
  // Puts the file at `from` in the place of the existing file `to` (beneath `root`, full
  // paths `from_full` and `to_full`).
  bool replace_existing(int root, const std::string& to, const std::wstring& from_full,
                        const std::wstring& to_full);
  // MoveFileExW of `from_full` over `to_full`, with this process's own holds of `to` let go
  // for it: released when the move is made, holding the target again when it is not.
  bool move_over_held(int root, const std::string& to, const std::wstring& from_full,
                      const std::wstring& to_full);
  // ReplaceFileW opens the replacement sharing nothing: this process's own handles of the file
  // at (root, path) are closed for it, and reopen_files_of() opens them again afterwards at the
  // name the file then has, at the same position and with the same share locks.
  std::vector<std::pair<HostHandle, std::int64_t>> close_files_of(int root,
                                                                  const std::string& path);
  void reopen_files_of(const std::vector<std::pair<HostHandle, std::int64_t>>& closed, int root,
                       const std::string& path);
  bool lock_byte(HANDLE handle, std::uint64_t offset, bool exclusive);
  bool unlock_byte(HANDLE handle, std::uint64_t offset);
  OpenFile* find(HostHandle handle);
  // The Win32 handle of an open file, INVALID_HANDLE_VALUE for none.
  HANDLE open_handle(HostHandle handle);
  bool fail(int error_number);
  bool fail_from_last_error();
  void forget_temporary(int root, const std::string& path);

  std::vector<Root> roots_;
  std::map<HostHandle, OpenFile> files_;
  HostHandle next_handle_ = 3;
  std::map<std::pair<int, std::string>, int> temporaries_;  // (root, path) -> table slot
  int last_errno_ = 0;
};

}  // namespace platform
