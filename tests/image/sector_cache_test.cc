// The bounded sector cache under eviction: what was written reads back, whether still cached or
// written back and read again, the least recently used sector goes first, and a failed read
// costs the cache no capacity.
#include "platform/image/sector_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/image/fault_injecting_block_device.h"
#include "testing/image/memory_block_device.h"

namespace image_tests {
namespace {

using platform::image::SectorCache;
using testing_image::FaultInjectingBlockDevice;
using testing_image::MemoryBlockDevice;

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
  // More failures than slots: losing one slot each time would use up all 16.
  for (int failure = 0; failure < 40; ++failure) {
    // Aims at the very next device call.
    device.fail_at(device.calls() + 1, FaultInjectingBlockDevice::Mode::kOnce);
    EXPECT_FALSE(cache.read(kSectors - 1, 0, std::span(&byte, 1)));
  }
  // Call number 0 is already past, so the following reads go through.
  device.fail_at(0, FaultInjectingBlockDevice::Mode::kOnce);
  for (std::uint64_t sector = 0; sector < kSlots; ++sector) {
    ASSERT_TRUE(cache.read(sector, 0, std::span(&byte, 1)));
  }
  const std::uint64_t calls = device.calls();
  // A second pass without device calls proves that all 16 sectors were held at once.
  for (std::uint64_t sector = 0; sector < kSlots; ++sector) {
    ASSERT_TRUE(cache.read(sector, 0, std::span(&byte, 1)));
  }
  EXPECT_EQ(device.calls(), calls) << "the cache holds fewer sectors than its capacity";
}

}  // namespace
}  // namespace image_tests
