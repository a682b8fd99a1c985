// A HostFs held entirely in memory, for fuzzing and fast tests: drives are trees of nodes, files
// are byte strings, handles share the node they opened (a removed file stays readable through
// an open handle, as on POSIX). Entries of kind kOther stand for links, devices and pipes: they
// are listed and queried but never opened, removed or renamed.
//
// It also checks the callers: every path it is given must be a clean path below a root ("" or
// components joined by '/', none empty, "." or ".."). A path that is not is refused with EINVAL
// and counted in unclean_paths(), so a harness can prove that nothing was asked for outside a
// drive root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder/host_fs.h"

namespace test_doubles {

class MemoryHostFs : public platform::HostFs {
 public:
  MemoryHostFs() = default;

  // Makes an empty directory tree that open_root(host_path) opens.
  void add_drive(const std::string& host_path);

  // Building a drive's contents (parents made as needed). Return false when a path component
  // is in the way (a file where a directory is needed).
  bool put_file(const std::string& host_path, const std::string& path, std::string_view data,
                bool owner_writable = true);
  bool put_directory(const std::string& host_path, const std::string& path);
  bool put_other(const std::string& host_path, const std::string& path);
  bool put_stored_attributes(const std::string& host_path, const std::string& path,
                             std::uint8_t stored);

  // Contents of a file, or false when there is none.
  bool file_data(const std::string& host_path, const std::string& path, std::string& out) const;
  bool exists(const std::string& host_path, const std::string& path) const;

  // Writes fail with ENOSPC once this many bytes in total have been written (0: no limit).
  void set_write_budget(std::size_t bytes) { write_budget_ = bytes; }

  std::size_t unclean_paths() const { return unclean_paths_; }
  std::size_t open_handles() const { return handles_.size(); }

  bool open_root(const std::string& host_path, int& root) override;
  std::string root_path(int root) const override;
  bool list_directory(int root, const std::string& path,
                      std::vector<platform::HostEntry>& out) override;
  bool query(int root, const std::string& path, platform::HostAttributes& out) override;
  bool store_attributes(int root, const std::string& path, std::uint8_t stored) override;
  // Files have owner and group 0 and one link.
  bool read_metadata(int root, const std::string& path, platform::HostMetadata& out) override;
  bool apply_metadata(platform::HostHandle handle, const platform::HostMetadata& metadata) override;
  bool open(int root, const std::string& path, platform::HostOpenMode mode,
            platform::HostHandle& out) override;
  long read(platform::HostHandle handle, void* buffer, std::size_t count) override;
  long write(platform::HostHandle handle, const void* buffer, std::size_t count) override;
  bool seek(platform::HostHandle handle, std::int64_t offset, platform::HostSeek origin,
            std::int64_t& position) override;
  bool truncate(platform::HostHandle handle, std::int64_t length) override;
  bool reserve(platform::HostHandle handle, std::int64_t length) override;
  bool sync(platform::HostHandle handle) override;
  bool close(platform::HostHandle handle) override;
  bool take_share_lock(platform::HostHandle handle, platform::ShareLock lock) override;
  bool share_lock_held_elsewhere(platform::HostHandle handle, platform::ShareLock lock,
                                 bool& held) override;
  bool still_named(platform::HostHandle handle, int root, const std::string& path,
                   bool& named) override;
  bool remove(int root, const std::string& path) override;
  bool rename(int root, const std::string& from, const std::string& to) override;
  int last_errno() const override { return errno_; }

 private:
  static constexpr std::uint32_t kWritableMode = 0644;
  static constexpr std::uint32_t kReadOnlyMode = 0444;

  struct Node {
    platform::HostKind kind = platform::HostKind::kDirectory;
    std::string data;
    std::uint32_t mode = kWritableMode;
    // Extended attributes by name, user.DOSATTRIB among them, byte for byte.
    std::map<std::string, std::string> extended;
    std::map<std::string, std::shared_ptr<Node>> children;
  };
  struct Handle {
    std::shared_ptr<Node> node;
    bool writable = false;
    std::size_t position = 0;
    std::set<platform::ShareLock> locks;
  };

  // Index of the drive made for `host_path`, or -1.
  int root_index(const std::string& host_path) const;
  // The node at `path` of that drive, or nullptr: a look-up for the callers' own checks, which
  // sets no error and counts no path.
  const Node* lookup(const std::string& host_path, const std::string& path) const;
  // Splits a clean path into components; counts and refuses an unclean one.
  bool split(const std::string& path, std::vector<std::string>& components);
  // The node at `path`, or nullptr with errno_ set.
  std::shared_ptr<Node> find(int root, const std::string& path);
  // The directory that holds `path` and the last component; nullptr with errno_ set.
  std::shared_ptr<Node> find_parent(int root, const std::string& path, std::string& name);
  std::shared_ptr<Node> put_node(const std::string& host_path, const std::string& path,
                                 platform::HostKind kind);
  Handle* handle_of(platform::HostHandle handle);
  bool fail(int error_number);

  std::vector<std::string> root_paths_;
  std::vector<std::shared_ptr<Node>> roots_;
  std::map<platform::HostHandle, Handle> handles_;
  platform::HostHandle next_handle_ = 3;
  std::size_t write_budget_ = 0;
  std::size_t bytes_written_ = 0;
  std::size_t unclean_paths_ = 0;
  int errno_ = 0;
};

}  // namespace test_doubles
