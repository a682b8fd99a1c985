// A device over a base image held elsewhere and never changed: it keeps only the sectors
// written to it, so a test can run many times over one large image without copying it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/image/block_device.h"

namespace test_doubles {

class OverlayBlockDevice : public platform::image::BlockDevice {
 public:
  // `base` (whole sectors) must outlive the device.
  OverlayBlockDevice(const std::vector<std::uint8_t>& base, std::uint32_t sector_size = 512);

  std::uint32_t sector_size() const override { return sector_size_; }
  std::uint64_t sector_count() const override { return base_.size() / sector_size_; }
  bool read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) override;
  bool write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) override;
  bool flush() override { return true; }

  // The sectors written, by number.
  const std::map<std::uint64_t, std::vector<std::uint8_t>>& written() const { return written_; }

 private:
  const std::vector<std::uint8_t>& base_;
  std::uint32_t sector_size_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> written_;
};

}  // namespace test_doubles
