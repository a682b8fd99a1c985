// Reads of a remote disk in large aligned windows, kept for the reads that follow. Each request
// to a server costs a round trip, and the FAT engine reads in runs of at most a few dozen
// kilobytes; a walk over many small directories would otherwise wait on thousands of them.
//
// Reading ahead: once reads move forward through the disk (a window is missed just after the
// one before it, or a large read is made), the windows after them are asked for without
// waiting, so the server reads them while the engine works on what it has. A window that is
// read ahead and not yet arrived keeps its buffer to itself until it arrives.
//
// The cache sits under the device's own writes: every write updates the windows it overlaps,
// and a window still on its way when a write touches it is dropped when it arrives, so reads
// see the write. It knows nothing of other clients of the same export.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::nbd {

class ReadCache {
 public:
  static constexpr std::uint64_t kWindowBytes = 128 * 1024;
  static constexpr std::size_t kWindows = 32;
  // How far a forward run of small reads is read ahead of the window in use.
  static constexpr std::size_t kWindowsAhead = 4;
  // Half the windows at most are on their way: the others keep what is read again (the FAT).
  static constexpr std::size_t kMostOnTheirWay = kWindows / 2;

  // What the cache reads from.
  class Disk {
   public:
    virtual ~Disk() = default;
    // Reads `bytes` at byte `offset` now; false is a failure of the disk.
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> bytes) = 0;
    // Starts reading into `bytes`, which the disk may fill until the read is finished; a
    // ticket, or nullopt when the read is not started (nothing is lost: the bytes are read
    // when they are needed).
    virtual std::optional<std::uint64_t> start_read(std::uint64_t offset,
                                                    std::span<std::uint8_t> bytes) = 0;
    // Waits for a started read; false when its bytes did not arrive.
    virtual bool finish_read(std::uint64_t ticket) = 0;
  };

  ReadCache(std::uint64_t disk_bytes, Disk& disk) : disk_bytes_(disk_bytes), disk_(disk) {}

  // `bytes` at `offset`, from the cache or through windows fetched now. A read larger than a
  // window that the cache does not hold goes to the disk as it is.
  bool read(std::uint64_t offset, std::span<std::uint8_t> bytes);
  // Brings the cached windows up to date with a write the disk has taken.
  void written(std::uint64_t offset, std::span<const std::uint8_t> bytes);

 private:
  struct Window {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;  // empty: unused
    std::uint64_t last_use = 0;
    std::optional<std::uint64_t> ticket;  // set while the disk is still reading it
    bool read_ahead = false;              // read ahead and not used yet
    bool stale = false;                   // written while on its way: dropped when it arrives
  };

  Window* held(std::uint64_t start);
  void forget(Window& window);
  // The window at `start`, ready to be read from; nullptr when the disk fails.
  Window* window_at(std::uint64_t start);
  // Waits for a window on its way; false (and the window unused) when it cannot be used.
  bool arrived(Window& window);
  // The least recently used window not on its way, other than `in_use`; nullptr when there
  // is none.
  Window* free_window(const Window* in_use);
  // A window to fetch into now: the least recently used, waited for if need be.
  Window& victim();
  std::size_t on_their_way() const;
  // Starts reading the `windows` windows from `start` that the cache does not hold, never into
  // `in_use` (the window a read is being served from).
  void read_ahead_from(std::uint64_t start, std::size_t windows, const Window* in_use);
  bool holds_all(std::uint64_t offset, std::size_t count);
  bool copy_out(std::uint64_t offset, std::span<std::uint8_t> bytes);
  std::uint64_t window_length(std::uint64_t start) const;

  std::uint64_t disk_bytes_;
  Disk& disk_;
  std::vector<Window> windows_ = std::vector<Window>(kWindows);
  std::uint64_t uses_ = 0;
};

}  // namespace platform::nbd
