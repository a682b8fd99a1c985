// A HostFs that passes every call to another one and fails the calls a FaultPlan names: counted
// over all calls, or over the calls of one kind (from 1 since the last reset). A failed call
// does nothing and reports the plan's errno. It counts every call, so a test can run an
// operation once to count its calls and then fail each in turn.
// A failed close still releases the handle, and what was written through it since its last
// other call is lost, as when a real close fails to write out its buffer.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/folder/host_fs.h"
#include "testing/fault_plan.h"

namespace test_doubles {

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

class FaultInjectingHostFs : public platform::HostFs {
 public:
  explicit FaultInjectingHostFs(platform::HostFs& inner) : inner_(inner) {}

  // Fails the calls `plan` names, counted over all kinds together.
  void fail(const FaultPlan& plan) { any_plan_ = plan; }
  // Fails the calls `plan` names among the calls of `kind`.
  void fail(FaultKind kind, const FaultPlan& plan);
  void clear_faults();
  void reset_counts();
  std::size_t calls(FaultKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  std::size_t total_calls() const;
  std::size_t faults_injected() const { return injected_; }
  // Where in memory each read passed on from now on was to land, beside where in its file it
  // began (recorded only after this is asked for: it costs a seek a read).
  void record_read_targets() { recording_reads_ = true; }
  struct ReadTarget {
    std::uintptr_t address;
    std::int64_t position;
  };
  const std::vector<ReadTarget>& read_targets() const { return read_targets_; }

  bool open_root(const std::string& host_path, int& root) override;
  std::string root_path(int root) const override;
  bool list_directory(int root, const std::string& path,
                      std::vector<platform::HostEntry>& out) override;
  bool query(int root, const std::string& path, platform::HostAttributes& out) override;
  bool query_listed(int root, const std::string& path, platform::HostKind listed,
                    platform::HostAttributes& out) override;
  bool store_attributes(int root, const std::string& path, std::uint8_t stored) override;
  bool read_metadata(int root, const std::string& path, platform::HostMetadata& out) override;
  bool apply_metadata(platform::HostHandle handle, const platform::HostMetadata& metadata) override;
  bool open(int root, const std::string& path, platform::HostOpenMode mode,
            platform::HostHandle& out) override;
  bool open_shared(int root, const std::string& path, platform::HostOpenMode mode,
                   platform::Access access, platform::Share share,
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
  // Passed on, never failed.
  bool mark_temporary(int root, const std::string& path) override {
    return inner_.mark_temporary(root, path);
  }
  int last_errno() const override;

 private:
  // Counts the call and tells whether it is to fail.
  bool should_fail(FaultKind kind);
  // Hands the handle's held-back writes to the inner file system.
  bool pass_on_writes(platform::HostHandle handle);

  platform::HostFs& inner_;
  std::array<std::size_t, static_cast<std::size_t>(FaultKind::kCount)> counts_{};
  std::array<FaultPlan, static_cast<std::size_t>(FaultKind::kCount)> plans_{};
  std::size_t any_count_ = 0;
  FaultPlan any_plan_;
  std::size_t injected_ = 0;
  bool recording_reads_ = false;
  std::vector<ReadTarget> read_targets_;
  int errno_to_report_ = EIO;  // the error of the plan that failed the last failed call
  bool last_injected_ = false;
  // Writes are held back until the handle's next other call, so that a failed close can drop
  // them.
  std::map<platform::HostHandle, std::string> unwritten_;
};

}  // namespace test_doubles
