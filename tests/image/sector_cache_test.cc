// The bounded sector cache under eviction: what was written reads back, whether still cached or
// written back and read again, the least recently used sector goes first, and a failed read
// costs the cache no capacity. Sectors read ahead and written back in runs keep every sector's
// own bytes, and a run never reads over a sector the cache already holds.
#include "platform/image/sector_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/image/fault_injecting_block_device.h"
#include "testing/image/memory_block_device.h"

namespace image_tests {
namespace {

using platform::image::SectorCache;
using test_doubles::FaultInjectingBlockDevice;
using test_doubles::FaultPlan;
using test_doubles::MemoryBlockDevice;

// Sectors and slots make a cache of 8192 bytes, and the device has four times as many sectors as
// the cache can hold, so a pass over it must evict.
constexpr std::uint32_t kSector = 512;
constexpr std::size_t kSlots = 16;  // the smallest cache there is
constexpr std::uint64_t kSectors = 64;

// Since 7 is odd, the 64 sectors differ from one another at any given offset even after the cut to
// a byte; sector 3 has 121 at offset 100.
std::uint8_t byte_of(std::uint64_t sector, std::size_t at) {
  return static_cast<std::uint8_t>(sector * 7 + at);
}

TEST(SectorCache, WhatWasWrittenReadsBackThroughEvictions) {
  MemoryBlockDevice device(std::vector<std::uint8_t>(kSectors * kSector, 0));
  SectorCache cache(device, kSector, kSlots * kSector);
  // Writing 64 sectors through 16 slots forces changed sectors out to the device long before the
  // flush.
  for (std::uint64_t sector = 0; sector < kSectors; ++sector) {
    std::vector<std::uint8_t> bytes(kSector);
    for (std::size_t at = 0; at < kSector; ++at) {
      bytes[at] = byte_of(sector, at);
    }
    ASSERT_TRUE(cache.write(sector, 0, bytes));
  }
  // The test compares before it decrements, so the unsigned counter runs from 63 down to 0 without
  // wrapping. The newest sectors come first and the early ones have to be fetched again.
  for (std::uint64_t sector = kSectors; sector-- > 0;) {
    std::vector<std::uint8_t> bytes(kSector);
    ASSERT_TRUE(cache.read(sector, 0, bytes));
    EXPECT_EQ(bytes[100], byte_of(sector, 100)) << sector;
  }
  ASSERT_TRUE(cache.flush());
  for (std::uint64_t sector = 0; sector < kSectors; ++sector) {
    EXPECT_EQ(device.bytes()[sector * kSector + 5], byte_of(sector, 5)) << sector;
  }
}

// Sector 0 is read again and again while other sectors stream through: it stays cached.
TEST(SectorCache, TheLeastRecentlyUsedSectorIsEvictedFirst) {
  MemoryBlockDevice memory(std::vector<std::uint8_t>(kSectors * kSector, 1));
  FaultInjectingBlockDevice device(memory);
  SectorCache cache(device, kSector, kSlots * kSector);
  std::uint8_t byte = 0;
  ASSERT_TRUE(cache.read(0, 0, std::span(&byte, 1)));
  for (std::uint64_t sector = 1; sector < kSectors; ++sector) {
    ASSERT_TRUE(cache.read(sector, 0, std::span(&byte, 1)));
    // The call count is taken after the streamed sector was read, so a rise can come only from
    // sector 0. Sectors 0 to 15 fill the slots; sector 16 is the first that needs an eviction.
    const std::uint64_t calls = device.calls();
    ASSERT_TRUE(cache.read(0, 0, std::span(&byte, 1)));
    EXPECT_EQ(device.calls(), calls) << "sector 0 was evicted at sector " << sector;
  }
}

TEST(SectorCache, AFailedReadCostsNoCapacity) {
  MemoryBlockDevice memory(std::vector<std::uint8_t>(kSectors * kSector, 1));
  FaultInjectingBlockDevice device(memory);
  SectorCache cache(device, kSector, kSlots * kSector);
  std::uint8_t byte = 0;
  for (int failure = 0; failure < 40; ++failure) {
    device.fail(FaultPlan::once(device.calls() + 1));
    EXPECT_FALSE(cache.read(kSectors - 1, 0, std::span(&byte, 1)));
  }
  device.fail(FaultPlan::none());
  for (std::uint64_t sector = 0; sector < kSlots; ++sector) {
    ASSERT_TRUE(cache.read(sector, 0, std::span(&byte, 1)));
  }
  const std::uint64_t calls = device.calls();
  for (std::uint64_t sector = 0; sector < kSlots; ++sector) {
    ASSERT_TRUE(cache.read(sector, 0, std::span(&byte, 1)));
  }
  EXPECT_EQ(device.calls(), calls) << "the cache holds fewer sectors than its capacity";
}

constexpr std::uint64_t kNumberedSectors = 256;

// Every byte of sector n on the device is n.
std::vector<std::uint8_t> numbered_disk() {
  std::vector<std::uint8_t> bytes(kSector * kNumberedSectors);
  for (std::uint64_t sector = 0; sector < kNumberedSectors; ++sector) {
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * kSector), kSector,
                static_cast<std::uint8_t>(sector));
  }
  return bytes;
}

std::vector<std::uint8_t> filled(std::uint8_t value, std::size_t count = kSector) {
  return std::vector<std::uint8_t>(count, value);
}

std::vector<std::uint8_t> device_sector(const MemoryBlockDevice& device, std::uint64_t sector) {
  const auto begin = device.bytes().begin() + static_cast<std::ptrdiff_t>(sector * kSector);
  return {begin, begin + kSector};
}

TEST(SectorCache, AReadThatWritesBackARunOfDirtySectorsGetsItsOwnBytes) {
  MemoryBlockDevice device(numbered_disk());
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

TEST(SectorCache, ReadingAheadStopsAtASectorTheCacheHolds) {
  MemoryBlockDevice device(numbered_disk());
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

TEST(SectorCache, SectorsReadInOrderComeInRunsAndDirtyOnesGoBackInRuns) {
  MemoryBlockDevice memory(numbered_disk());
  FaultInjectingBlockDevice device(memory);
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

TEST(SectorCache, AFreshWriteOfASectorNotCachedStartsFromZeros) {
  MemoryBlockDevice memory(numbered_disk());
  FaultInjectingBlockDevice device(memory);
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
