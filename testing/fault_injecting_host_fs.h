// A HostFs that passes every call to another one and fails chosen calls: the Nth call of a
// kind (counted from 1 since the last reset), or every call of a kind from the Nth on. A
// failed call does nothing and reports EIO (or the errno set with fail_with). It counts every
// call, so a test can run an operation once to count its calls and then fail each in turn.
// A failed close still releases the handle, and what was written through it since its last
// other call is lost, as when a real close fails to write out its buffer.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <map>
#include <string>

#include "platform/folder/host_fs.h"

namespace platform {

enum class FaultKind : std::uint8_t {
  kOpen,
  kRead,
  kWrite,
  kSeek,
  kClose,
  kRemove,
  kRename,
  kSync,
  kTruncate,
  kReserve,
  kCount
};

class FaultInjectingHostFs : public HostFs {
 public:
  explicit FaultInjectingHostFs(HostFs& inner) : inner_(inner) {}

  // Fails call number `n` (1-based) of `kind`; with `and_after`, every later one too.
  void fail_call(FaultKind kind, std::size_t n, bool and_after = false);
  // Fails call number `n` (1-based) counted over all kinds together.
  void fail_any_call(std::size_t n, bool and_after = false);
  void fail_with(int error_number) { errno_to_report_ = error_number; }
  void clear_faults();
  void reset_counts();
  std::size_t calls(FaultKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  std::size_t total_calls() const;
  std::size_t faults_injected() const { return injected_; }

  bool open_root(const std::string& host_path, int& root) override;
  std::string root_path(int root) const override;
  bool list_directory(int root, const std::string& path, std::vector<HostEntry>& out) override;
  bool query(int root, const std::string& path, HostAttributes& out) override;
  bool query_listed(int root, const std::string& path, HostKind listed,
                    HostAttributes& out) override;
  bool store_attributes(int root, const std::string& path, std::uint8_t stored) override;
  bool read_metadata(int root, const std::string& path, HostMetadata& out) override;
  bool apply_metadata(HostHandle handle, const HostMetadata& metadata) override;
  bool open(int root, const std::string& path, HostOpenMode mode, HostHandle& out) override;
  bool open_shared(int root, const std::string& path, HostOpenMode mode, Access access, Share share,
                   HostHandle& out) override;
  long read(HostHandle handle, void* buffer, std::size_t count) override;
  long write(HostHandle handle, const void* buffer, std::size_t count) override;
  bool seek(HostHandle handle, std::int64_t offset, HostSeek origin,
            std::int64_t& position) override;
  bool truncate(HostHandle handle, std::int64_t length) override;
  bool reserve(HostHandle handle, std::int64_t length) override;
  bool sync(HostHandle handle) override;
  bool close(HostHandle handle) override;
  bool take_share_lock(HostHandle handle, ShareLock lock) override;
  bool share_lock_held_elsewhere(HostHandle handle, ShareLock lock, bool& held) override;
  bool still_named(HostHandle handle, int root, const std::string& path, bool& named) override;
  bool remove(int root, const std::string& path) override;
  bool rename(int root, const std::string& from, const std::string& to) override;
  // Passed on, never failed.
  bool mark_temporary(int root, const std::string& path) override {
    return inner_.mark_temporary(root, path);
  }
  int last_errno() const override;

 private:
  // Counts the call and tells whether it is to fail.
  bool should_fail(FaultKind kind);
  // Hands the handle's held-back writes to the inner file system.
  bool pass_on_writes(HostHandle handle);

  HostFs& inner_;
  std::array<std::size_t, static_cast<std::size_t>(FaultKind::kCount)> counts_{};
  std::array<std::size_t, static_cast<std::size_t>(FaultKind::kCount)> fail_at_{};
  std::array<bool, static_cast<std::size_t>(FaultKind::kCount)> fail_after_{};
  std::size_t any_count_ = 0;
  std::size_t any_fail_at_ = 0;
  bool any_fail_after_ = false;
  std::size_t injected_ = 0;
  int errno_to_report_ = EIO;
  bool last_injected_ = false;
  // Writes are held back until the handle's next other call, so that a failed close can drop
  // them.
  std::map<HostHandle, std::string> unwritten_;
};

}  // namespace platform
