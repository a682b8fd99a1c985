// The sector cache: sectors read ahead and written back in runs keep every sector's own bytes,
// and a run never reads over a sector the cache already holds.
#include "platform/image/sector_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/image/fault_injecting_block_device.h"
#include "testing/image/memory_block_device.h"

namespace image_tests {
namespace {

using platform::image::SectorCache;

constexpr std::uint32_t kSector = 512;
constexpr std::uint64_t kSectors = 256;
constexpr std::size_t kSlots = 16;

// Every byte of sector n on the device is n.
std::vector<std::uint8_t> numbered_disk() {
  std::vector<std::uint8_t> bytes(kSector * kSectors);
  for (std::uint64_t sector = 0; sector < kSectors; ++sector) {
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * kSector), kSector,
                static_cast<std::uint8_t>(sector));
  }
  return bytes;
}

std::vector<std::uint8_t> filled(std::uint8_t value, std::size_t count = kSector) {
  return std::vector<std::uint8_t>(count, value);
}

std::vector<std::uint8_t> device_sector(const testing_image::MemoryBlockDevice& device,
                                        std::uint64_t sector) {
  const auto begin = device.bytes().begin() + static_cast<std::ptrdiff_t>(sector * kSector);
  return {begin, begin + kSector};
}

TEST(SectorCacheTest, AReadThatWritesBackARunOfDirtySectorsGetsItsOwnBytes) {
  testing_image::MemoryBlockDevice device(numbered_disk());
  SectorCache cache(device, kSector, kSlots * kSector);
  for (std::uint64_t sector = 0; sector < kSlots; ++sector) {
    ASSERT_TRUE(cache.write(sector, 0, filled(0xA0)));  // every slot dirty, in ascending order
  }
  std::vector<std::uint8_t> read(kSector);
  ASSERT_TRUE(cache.read(100, 0, read));  // takes the oldest slot: writes the run back first
  EXPECT_EQ(read, filled(100));
  ASSERT_TRUE(cache.flush());
  for (std::uint64_t sector = 0; sector < kSlots; ++sector) {
    EXPECT_EQ(device_sector(device, sector), filled(0xA0)) << "sector " << sector;
  }
}

TEST(SectorCacheTest, ReadingAheadStopsAtASectorTheCacheHolds) {
  testing_image::MemoryBlockDevice device(numbered_disk());
  SectorCache cache(device, kSector, kSlots * kSector);
  ASSERT_TRUE(cache.write(42, 10, filled(0xEE, 4)));  // dirty, not yet on the device
  std::vector<std::uint8_t> read(kSector);
  ASSERT_TRUE(cache.read(40, 0, read));
  ASSERT_TRUE(cache.read(42, 0, read));
  std::vector<std::uint8_t> expected = filled(42);
  std::fill_n(expected.begin() + 10, 4, std::uint8_t{0xEE});
  EXPECT_EQ(read, expected);
  ASSERT_TRUE(cache.read(43, 0, read));
  EXPECT_EQ(read, filled(43));
}

TEST(SectorCacheTest, SectorsReadInOrderComeInRunsAndDirtyOnesGoBackInRuns) {
  testing_image::MemoryBlockDevice memory(numbered_disk());
  testing_image::FaultInjectingBlockDevice device(memory);
  const std::uint64_t per_run = SectorCache::kReadAheadBytes / kSector;
  SectorCache cache(device, kSector, 4 * per_run * kSector);  // a run is at most half the slots
  std::vector<std::uint8_t> read(kSector);
  for (std::uint64_t sector = 0; sector < 2 * per_run; ++sector) {
    ASSERT_TRUE(cache.read(sector, 0, read));
    ASSERT_EQ(read, filled(static_cast<std::uint8_t>(sector)));
  }
  EXPECT_EQ(device.calls(), 2u);
  for (std::uint64_t sector = 0; sector < 2 * per_run; ++sector) {
    ASSERT_TRUE(cache.write(sector, 0, filled(0x5A, 8)));
  }
  ASSERT_TRUE(cache.flush());
  EXPECT_EQ(device.calls(), 2u + 2u + 1u);  // two runs written, one flush
  std::vector<std::uint8_t> expected = filled(7);
  std::fill_n(expected.begin(), 8, std::uint8_t{0x5A});
  EXPECT_EQ(device_sector(memory, 7), expected);
}

TEST(SectorCacheTest, AFreshWriteOfASectorNotCachedStartsFromZeros) {
  testing_image::MemoryBlockDevice memory(numbered_disk());
  testing_image::FaultInjectingBlockDevice device(memory);
  SectorCache cache(device, kSector, kSlots * kSector);
  ASSERT_TRUE(cache.write_fresh(9, 0, filled(0x33, 100)));
  EXPECT_EQ(device.calls(), 0u);  // nothing read
  ASSERT_TRUE(cache.flush());
  std::vector<std::uint8_t> expected(kSector, 0);
  std::fill_n(expected.begin(), 100, std::uint8_t{0x33});
  EXPECT_EQ(device_sector(memory, 9), expected);
}

}  // namespace
}  // namespace image_tests
