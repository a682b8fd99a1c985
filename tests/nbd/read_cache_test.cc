// The read cache under the NBD device: whatever mix of reads and writes, a read returns what
// the disk holds, across window edges and at the disk's short last window; it fetches whole
// windows once, and a failed fetch fails the read and keeps nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/nbd/read_cache.h"
#include "tests/support/image_tools.h"

namespace nbd_tests {
namespace {

using platform::nbd::ReadCache;

constexpr std::uint64_t kWindow = ReadCache::kWindowBytes;

struct Disk {
  std::vector<std::uint8_t> bytes;
  std::size_t fetches = 0;
  bool failing = false;

  ReadCache::Fetch fetch() {
    return [this](std::uint64_t offset, std::span<std::uint8_t> out) {
      ++fetches;
      if (failing) {
        return false;
      }
      std::memcpy(out.data(), bytes.data() + offset, out.size());
      return true;
    };
  }
  void write(ReadCache& cache, std::uint64_t offset, const std::vector<std::uint8_t>& data) {
    std::memcpy(bytes.data() + offset, data.data(), data.size());
    cache.written(offset, data);
  }
  bool reads_as_disk(ReadCache& cache, std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    return cache.read(offset, out) &&
           std::equal(out.begin(), out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  }
};

TEST(ReadCache, EveryReadSeesTheDiskAsWritten) {
  // Three and a half windows: the last one is short.
  Disk disk{image_tests::patterned_bytes(3 * kWindow + kWindow / 2, 1)};
  ReadCache cache(disk.bytes.size(), disk.fetch());
  struct Step {
    std::uint64_t offset;
    std::size_t count;
    bool write;
  };
  const Step steps[] = {
      {0, 512, false},                              // fetches the first window
      {kWindow - 512, 1024, false},                 // across the edge into the second
      {100 * 512, 4096, true},                      // a write inside a cached window
      {100 * 512 - 512, 8192, false},               // read around it
      {kWindow - 1024, 2048, true},                 // a write across two cached windows
      {kWindow - 4096, 8192, false},
      {3 * kWindow + kWindow / 2 - 512, 512, false},  // the short last window
      {0, static_cast<std::size_t>(kWindow) + 512, false},  // larger than a window: direct
      {2 * kWindow, 1024, true},                    // a write where nothing is cached
      {2 * kWindow, 4096, false},
  };
  std::uint32_t seed = 10;
  for (const Step& step : steps) {
    if (step.write) {
      disk.write(cache, step.offset, image_tests::patterned_bytes(step.count, ++seed));
    } else {
      EXPECT_TRUE(disk.reads_as_disk(cache, step.offset, step.count)) << step.offset;
    }
  }
}

TEST(ReadCache, WindowsAreFetchedOnceAndAFailedFetchKeepsNothing) {
  Disk disk{image_tests::patterned_bytes(2 * kWindow, 2)};
  ReadCache cache(disk.bytes.size(), disk.fetch());
  for (std::uint64_t offset = 0; offset < kWindow; offset += 4096) {
    EXPECT_TRUE(disk.reads_as_disk(cache, offset, 4096));
  }
  EXPECT_EQ(disk.fetches, 1u);
  disk.failing = true;
  std::vector<std::uint8_t> out(512);
  EXPECT_FALSE(cache.read(kWindow, out));
  disk.failing = false;
  EXPECT_TRUE(disk.reads_as_disk(cache, kWindow, 512));
  EXPECT_EQ(disk.fetches, 3u);
}

}  // namespace
}  // namespace nbd_tests
