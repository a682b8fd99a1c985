// What is counted where:
// - open, read, write, seek, truncate, reserve, sync, close, remove and rename count under
//   their own kind (kOpen ... kReserve), so fail(kOpen, FaultPlan::once(2)) fails the second
//   file open,
//   however many look-ups the drive model made before it;
// - list_directory, query, store_attributes, read_metadata, apply_metadata, take_share_lock,
//   share_lock_held_elsewhere and still_named belong to no kind: they count only in the total,
//   and only a plan over all calls fails them;
// - open_root and root_path are set-up and diagnostics: never counted, never failed.
// A failed call does nothing, except close: a close that fails has still released the handle,
// so the inner handle is closed all the same, and the writes held back for it are dropped (a
// real close fails when writing out its buffer fails).
#include "testing/fault_injecting_host_fs.h"

#include <utility>

namespace test_doubles {

using platform::HostAttributes;
using platform::HostEntry;
using platform::HostHandle;
using platform::HostKind;
using platform::HostMetadata;
using platform::Access;
using platform::HostOpenMode;
using platform::HostSeek;
using platform::Share;
using platform::ShareLock;

namespace {

constexpr std::size_t index_of(FaultKind kind) {
  return static_cast<std::size_t>(kind);
}

}  // namespace

void FaultInjectingHostFs::fail(FaultKind kind, const FaultPlan& plan) {
  plans_[index_of(kind)] = plan;
}

void FaultInjectingHostFs::clear_faults() {
  plans_.fill(FaultPlan::none());
  any_plan_ = FaultPlan::none();
}

void FaultInjectingHostFs::reset_counts() {
  counts_.fill(0);
  any_count_ = 0;
  injected_ = 0;
}

std::size_t FaultInjectingHostFs::total_calls() const {
  return any_count_;
}

bool FaultInjectingHostFs::should_fail(FaultKind kind) {
  ++any_count_;
  bool fails = any_plan_.fails(any_count_);
  if (fails) {
    errno_to_report_ = any_plan_.error;
  }
  if (kind != FaultKind::kCount) {
    const std::size_t i = index_of(kind);
    ++counts_[i];
    if (!fails && plans_[i].fails(counts_[i])) {
      fails = true;
      errno_to_report_ = plans_[i].error;
    }
  }
  last_injected_ = fails;
  if (fails) {
    ++injected_;
  }
  return fails;
}

bool FaultInjectingHostFs::pass_on_writes(HostHandle handle) {
  const auto held = unwritten_.find(handle);
  if (held == unwritten_.end()) {
    return true;
  }
  const std::string data = std::move(held->second);
  unwritten_.erase(held);
  return data.empty() ||
         inner_.write(handle, data.data(), data.size()) == static_cast<long>(data.size());
}

bool FaultInjectingHostFs::open_root(const std::string& host_path, int& root) {
  last_injected_ = false;
  return inner_.open_root(host_path, root);
}

std::string FaultInjectingHostFs::root_path(int root) const {
  return inner_.root_path(root);
}

bool FaultInjectingHostFs::list_directory(int root, const std::string& path,
                                          std::vector<HostEntry>& out) {
  return !should_fail(FaultKind::kCount) && inner_.list_directory(root, path, out);
}

bool FaultInjectingHostFs::query(int root, const std::string& path, HostAttributes& out) {
  return !should_fail(FaultKind::kCount) && inner_.query(root, path, out);
}

bool FaultInjectingHostFs::query_listed(int root, const std::string& path, HostKind listed,
                                        HostAttributes& out) {
  return !should_fail(FaultKind::kCount) && inner_.query_listed(root, path, listed, out);
}

bool FaultInjectingHostFs::store_attributes(int root, const std::string& path,
                                            std::uint8_t stored) {
  return !should_fail(FaultKind::kCount) && inner_.store_attributes(root, path, stored);
}

bool FaultInjectingHostFs::read_metadata(int root, const std::string& path, HostMetadata& out) {
  return !should_fail(FaultKind::kCount) && inner_.read_metadata(root, path, out);
}

bool FaultInjectingHostFs::apply_metadata(HostHandle handle, const HostMetadata& metadata) {
  return !should_fail(FaultKind::kCount) && pass_on_writes(handle) &&
         inner_.apply_metadata(handle, metadata);
}

bool FaultInjectingHostFs::open(int root, const std::string& path, HostOpenMode mode,
                                HostHandle& out) {
  return !should_fail(FaultKind::kOpen) && inner_.open(root, path, mode, out);
}

bool FaultInjectingHostFs::open_shared(int root, const std::string& path, HostOpenMode mode,
                                       Access access, Share share, HostHandle& out) {
  return !should_fail(FaultKind::kOpen) && inner_.open_shared(root, path, mode, access, share, out);
}

long FaultInjectingHostFs::read(HostHandle handle, void* buffer, std::size_t count) {
  if (should_fail(FaultKind::kRead) || !pass_on_writes(handle)) {
    return -1;
  }
  if (recording_reads_) {
    std::int64_t position = -1;
    inner_.seek(handle, 0, platform::HostSeek::kCurrent, position);
    read_targets_.push_back({reinterpret_cast<std::uintptr_t>(buffer), position});
  }
  return inner_.read(handle, buffer, count);
}

long FaultInjectingHostFs::write(HostHandle handle, const void* buffer, std::size_t count) {
  // An empty write checks the handle at once, so a bad one still fails here.
  if (should_fail(FaultKind::kWrite) || inner_.write(handle, buffer, 0) < 0) {
    return -1;
  }
  unwritten_[handle].append(static_cast<const char*>(buffer), count);
  return static_cast<long>(count);
}

bool FaultInjectingHostFs::seek(HostHandle handle, std::int64_t offset, HostSeek origin,
                                std::int64_t& position) {
  return !should_fail(FaultKind::kSeek) && pass_on_writes(handle) &&
         inner_.seek(handle, offset, origin, position);
}

bool FaultInjectingHostFs::truncate(HostHandle handle, std::int64_t length) {
  return !should_fail(FaultKind::kTruncate) && pass_on_writes(handle) &&
         inner_.truncate(handle, length);
}

bool FaultInjectingHostFs::reserve(HostHandle handle, std::int64_t length) {
  return !should_fail(FaultKind::kReserve) && pass_on_writes(handle) &&
         inner_.reserve(handle, length);
}

bool FaultInjectingHostFs::sync(HostHandle handle) {
  return !should_fail(FaultKind::kSync) && pass_on_writes(handle) && inner_.sync(handle);
}

bool FaultInjectingHostFs::close(HostHandle handle) {
  if (should_fail(FaultKind::kClose)) {
    unwritten_.erase(handle);
    inner_.close(handle);
    return false;
  }
  const bool written = pass_on_writes(handle);
  const bool closed = inner_.close(handle);
  return written && closed;
}

bool FaultInjectingHostFs::take_share_lock(HostHandle handle, ShareLock lock) {
  return !should_fail(FaultKind::kCount) && inner_.take_share_lock(handle, lock);
}

bool FaultInjectingHostFs::share_lock_held_elsewhere(HostHandle handle, ShareLock lock,
                                                     bool& held) {
  return !should_fail(FaultKind::kCount) && inner_.share_lock_held_elsewhere(handle, lock, held);
}

bool FaultInjectingHostFs::still_named(HostHandle handle, int root, const std::string& path,
                                       bool& named) {
  return !should_fail(FaultKind::kCount) && inner_.still_named(handle, root, path, named);
}

bool FaultInjectingHostFs::remove(int root, const std::string& path) {
  return !should_fail(FaultKind::kRemove) && inner_.remove(root, path);
}

bool FaultInjectingHostFs::rename(int root, const std::string& from, const std::string& to) {
  return !should_fail(FaultKind::kRename) && inner_.rename(root, from, to);
}

int FaultInjectingHostFs::last_errno() const {
  return last_injected_ ? errno_to_report_ : inner_.last_errno();
}

}  // namespace test_doubles
