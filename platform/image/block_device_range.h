// A run of sectors of another device seen as a device of its own: a partition, or the sectors
// of one volume. Nothing outside the run can be read or written through it.
#pragma once

#include "platform/image/block_device.h"

namespace platform::image {

class BlockDeviceRange : public BlockDevice {
 public:
  // The run must lie inside `device` (the caller checks it; accesses are checked again).
  BlockDeviceRange(BlockDevice& device, std::uint64_t first, std::uint64_t count)
      : device_(device), first_(first), count_(count) {}

  std::uint32_t sector_size() const override { return device_.sector_size(); }
  std::uint64_t sector_count() const override { return count_; }
  bool read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) override;
  bool write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) override;
  bool flush() override { return device_.flush(); }

 private:
  BlockDevice& device_;
  std::uint64_t first_;
  std::uint64_t count_;
};

}  // namespace platform::image
