// Reads of a remote disk in large aligned windows, kept for the reads that follow. Each request
// to a server costs a round trip, and the FAT engine reads in runs of at most a few dozen
// kilobytes; a walk over many small directories would otherwise wait on thousands of them.
//
// The cache sits under the device's own writes: every write updates the windows it overlaps, so
// reads see it. It knows nothing of other clients of the same export.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace platform::nbd {

class ReadCache {
 public:
  static constexpr std::uint64_t kWindowBytes = 128 * 1024;
  static constexpr std::size_t kWindows = 8;

  // Reads `bytes` at byte `offset` from the disk; false on failure.
  using Fetch = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> bytes)>;

  ReadCache(std::uint64_t disk_bytes, Fetch fetch) : disk_bytes_(disk_bytes), fetch_(fetch) {}

  // `bytes` at `offset`, from the cache or through windows fetched now. A read larger than a
  // window goes to the disk as it is.
  bool read(std::uint64_t offset, std::span<std::uint8_t> bytes);
  // Brings the cached windows up to date with a write the disk has taken.
  void written(std::uint64_t offset, std::span<const std::uint8_t> bytes);

 private:
  struct Window {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;  // empty: unused
    std::uint64_t last_use = 0;
  };

  Window* window_at(std::uint64_t start);

  std::uint64_t disk_bytes_;
  Fetch fetch_;
  std::vector<Window> windows_ = std::vector<Window>(kWindows);
  std::uint64_t uses_ = 0;
};

}  // namespace platform::nbd
