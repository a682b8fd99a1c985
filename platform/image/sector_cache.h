// A bounded write-back cache of a volume's sectors.
//
// The cache holds a fixed number of sectors whatever the size of the volume. A write changes
// the cached copy only; dirty sectors reach the device when they are evicted or at flush(),
// which writes all of them (in ascending order, neighbours in one call) and then flushes the
// device. So a flush is the one ordering point: every write made before it is on the medium
// before any write made after it, as BlockDevice promises.
//
// After a device write or flush has failed the cache writes nothing more: what it holds may
// belong to a change its caller has reported failed, and writing it later would complete that
// change behind the caller's back. The medium keeps what it had; reads go on.
//
// Volume sectors may span several device sectors (a 4096-byte FAT sector on a device of 512-byte
// units); sector numbers here count volume sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/image/block_device.h"

namespace platform::image {

class SectorCache {
 public:
  static constexpr std::size_t kDefaultCapacityBytes = 512 * 1024;

  // `sector_size` is a multiple of the device's sector size.
  SectorCache(BlockDevice& device, std::uint32_t sector_size,
              std::size_t capacity_bytes = kDefaultCapacityBytes);

  std::uint32_t sector_size() const { return sector_size_; }
  std::uint64_t sector_count() const { return sector_count_; }

  // Bytes at `offset` within sector `sector`; the range stays inside the sector.
  bool read(std::uint64_t sector, std::size_t offset, std::span<std::uint8_t> out);
  bool write(std::uint64_t sector, std::size_t offset, std::span<const std::uint8_t> bytes);

  // Whole sectors from `first` on, read with one device call and what the cache holds laid
  // over it; not kept in the cache (file data read in bulk).
  bool read_through(std::uint64_t first, std::span<std::uint8_t> out);
  // Whole sectors from `first` on, written with one device call; cached copies take the new
  // bytes. Ordered like any other write: on the medium by the next flush.
  bool write_through(std::uint64_t first, std::span<const std::uint8_t> bytes);

  // Writes every dirty sector, then flushes the device.
  bool flush();
  bool has_dirty_sectors() const { return dirty_count_ > 0; }

 private:
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

  // Used slots are kept from the most to the least recently used, so that the one to evict is
  // found at once whatever the capacity.
  struct Slot {
    std::uint64_t sector = 0;
    bool used = false;
    bool dirty = false;
    std::size_t newer = kNoSlot;
    std::size_t older = kNoSlot;
  };

  // The slot holding `sector`, loaded from the device unless `whole_overwrite`.
  Slot* slot_for(std::uint64_t sector, bool whole_overwrite);
  Slot* free_slot();
  void make_newest(std::size_t index);
  void unlink(std::size_t index);
  bool clean(Slot& slot);
  std::span<std::uint8_t> bytes_of(const Slot& slot);
  std::uint64_t device_sector(std::uint64_t sector) const { return sector * device_per_sector_; }
  bool in_volume(std::uint64_t first, std::size_t byte_count) const;
  // Writes to the device unless a write or flush has failed before.
  bool write_device(std::uint64_t first, std::span<const std::uint8_t> bytes);

  BlockDevice& device_;
  std::uint32_t sector_size_;
  std::uint32_t device_per_sector_;
  std::uint64_t sector_count_;
  std::vector<Slot> slots_;
  std::vector<std::uint8_t> storage_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
  std::vector<std::size_t> spare_;  // slots holding no sector
  std::size_t newest_ = kNoSlot;
  std::size_t oldest_ = kNoSlot;
  std::size_t dirty_count_ = 0;
  bool device_failed_ = false;
};

}  // namespace platform::image
