// A disk image held in memory, for tests and fuzzers. The device may claim more sectors than
// its bytes hold: the rest read as zeros until written (kept sparse), so a fuzzer can offer a
// small input as the start of a large disk.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/image/block_device.h"

namespace test_doubles {

class MemoryBlockDevice : public platform::image::BlockDevice {
 public:
  explicit MemoryBlockDevice(std::vector<std::uint8_t> bytes, std::uint32_t sector_size = 512);
  MemoryBlockDevice(std::vector<std::uint8_t> bytes, std::uint32_t sector_size,
                    std::uint64_t sector_count);

  std::uint32_t sector_size() const override { return sector_size_; }
  std::uint64_t sector_count() const override { return sector_count_; }
  bool read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) override;
  bool write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) override;
  bool flush() override { return true; }

  // The bytes held in full (sparse sectors past them are not included).
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  // Sectors past bytes() that were written.
  const std::map<std::uint64_t, std::vector<std::uint8_t>>& sparse() const { return sparse_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t sector_size_;
  std::uint64_t sector_count_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> sparse_;
};

}  // namespace test_doubles
