// The read cache under the NBD device: whatever mix of reads and writes, a read returns what
// the disk holds, across window edges and at the disk's short last window, also when a write
// meets a window still being read ahead; a forward run of reads is served by windows read ahead
// rather than by reads waited for; a read ahead that fails or is refused costs only a read
// made when needed; a failed read fails and keeps nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/nbd/read_cache.h"
#include "tests/support/image_tools.h"

namespace nbd_tests {
namespace {

using platform::nbd::ReadCache;

constexpr std::uint64_t kWindow = ReadCache::kWindowBytes;

// A disk in memory. A read ahead takes its bytes when it is started, as a server may, and
// hands them over when it is finished: a write in between is not in them, and until then the
// buffer holds other bytes.
class Disk : public ReadCache::Disk {
 public:
  explicit Disk(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    ++reads;
    if (failing) {
      return false;
    }
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
  }
  std::optional<std::uint64_t> start_read(std::uint64_t offset,
                                          std::span<std::uint8_t> out) override {
    if (refusing) {
      return std::nullopt;
    }
    ++started;
    std::vector<std::uint8_t> taken(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                                    bytes_.begin() + static_cast<std::ptrdiff_t>(offset + out.size()));
    std::fill(out.begin(), out.end(), std::uint8_t{0xEE});
    pending_[next_ticket_] = {out, std::move(taken)};
    return next_ticket_++;
  }
  bool finish_read(std::uint64_t ticket) override {
    auto found = pending_.find(ticket);
    EXPECT_NE(found, pending_.end()) << "a read finished twice or never started";
    if (found == pending_.end()) {
      return false;
    }
    std::memcpy(found->second.out.data(), found->second.taken.data(), found->second.taken.size());
    pending_.erase(found);
    return !failing_ahead;
  }

  void write(ReadCache& cache, std::uint64_t offset, const std::vector<std::uint8_t>& data) {
    std::memcpy(bytes_.data() + offset, data.data(), data.size());
    cache.written(offset, data);
  }
  bool reads_as_disk(ReadCache& cache, std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    return cache.read(offset, out) &&
           std::equal(out.begin(), out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  std::uint64_t size() const { return bytes_.size(); }

  std::size_t reads = 0;    // reads waited for
  std::size_t started = 0;  // reads ahead
  bool failing = false;
  bool failing_ahead = false;
  bool refusing = false;

 private:
  struct Pending {
    std::span<std::uint8_t> out;
    std::vector<std::uint8_t> taken;
  };
  std::vector<std::uint8_t> bytes_;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_ticket_ = 7;
};

TEST(ReadCache, EveryReadSeesTheDiskAsWritten) {
  struct Step {
    std::uint64_t offset;
    std::size_t count;
    bool write;
  };
  // Five and a half windows: the last one is short.
  const std::uint64_t disk_bytes = 5 * kWindow + kWindow / 2;
  const Step steps[] = {
      {0, 512, false},                              // fetches the first window
      {kWindow - 512, 1024, false},                 // across the edge into the second: reads ahead
      {100 * 512, 4096, true},                      // a write inside a cached window
      {100 * 512 - 512, 8192, false},               // read around it
      {kWindow - 1024, 2048, true},                 // a write across two cached windows
      {kWindow - 4096, 8192, false},
      {2 * kWindow + 512, 1024, true},              // a write into a window read ahead
      {3 * kWindow - 512, 1024, true},              // and across two of them
      {2 * kWindow, 4096, false},
      {3 * kWindow - 4096, 8192, false},
      {disk_bytes - 512, 512, false},               // the short last window
      {0, static_cast<std::size_t>(kWindow) + 512, false},  // larger than a window
      {kWindow + 512, static_cast<std::size_t>(2 * kWindow), false},  // served from the cache
      {4 * kWindow, 1024, true},                    // where nothing is cached
      {4 * kWindow, 4096, false},
  };
  for (const bool refusing : {false, true}) {
    Disk disk(image_tests::patterned_bytes(disk_bytes, 1));
    disk.refusing = refusing;
    ReadCache cache(disk.size(), disk);
    std::uint32_t seed = 10;
    for (const Step& step : steps) {
      if (step.write) {
        disk.write(cache, step.offset, image_tests::patterned_bytes(step.count, ++seed));
      } else {
        EXPECT_TRUE(disk.reads_as_disk(cache, step.offset, step.count))
            << step.offset << (refusing ? " with no read ahead" : "");
      }
    }
  }
}

TEST(ReadCache, AForwardRunIsServedByWindowsReadAhead) {
  Disk disk(image_tests::patterned_bytes(40 * kWindow, 2));
  ReadCache cache(disk.size(), disk);
  // Small reads through twenty windows: the first two are waited for, the rest were read ahead.
  for (std::uint64_t offset = 0; offset < 20 * kWindow; offset += 8192) {
    ASSERT_TRUE(disk.reads_as_disk(cache, offset, 8192)) << offset;
  }
  EXPECT_EQ(disk.reads, 2u);
  EXPECT_GE(disk.started, 18u);
  // Large reads: the first goes to the disk, the ones after it come from windows read ahead.
  const std::size_t large = 4 * kWindow - 512;
  for (std::uint64_t offset = 24 * kWindow; offset + large < disk.size(); offset += large) {
    ASSERT_TRUE(disk.reads_as_disk(cache, offset, large)) << offset;
  }
  EXPECT_EQ(disk.reads, 3u);
  // Runs of reads so large that every window is on its way: what they read ahead never takes
  // the window being read from.
  for (const std::size_t windows : {ReadCache::kWindows / 4, ReadCache::kWindows / 2,
                                    ReadCache::kWindows - 1}) {
    Disk long_runs(image_tests::patterned_bytes(140 * kWindow, 5));
    ReadCache long_cache(long_runs.size(), long_runs);
    const std::size_t length = windows * kWindow - 512;
    for (std::uint64_t offset = 512; offset + length < long_runs.size(); offset += length) {
      ASSERT_TRUE(long_runs.reads_as_disk(long_cache, offset, length)) << windows << " " << offset;
    }
  }
  // A large read has every window read ahead; a small read just past them misses and reads
  // ahead in turn, with no window free but the one it has just read.
  Disk crowded(image_tests::patterned_bytes(3 * ReadCache::kWindows * kWindow, 6));
  ReadCache crowded_cache(crowded.size(), crowded);
  ASSERT_TRUE(crowded.reads_as_disk(crowded_cache, 0, (ReadCache::kWindows - 1) * kWindow));
  EXPECT_TRUE(crowded.reads_as_disk(crowded_cache, (2 * ReadCache::kWindows - 2) * kWindow, 512));
  // Reads far apart read nothing ahead.
  Disk scattered(image_tests::patterned_bytes(40 * kWindow, 3));
  ReadCache scattered_cache(scattered.size(), scattered);
  for (const std::uint64_t window : {3u, 9u, 1u, 30u, 17u}) {
    ASSERT_TRUE(scattered.reads_as_disk(scattered_cache, window * kWindow + 512, 512));
  }
  EXPECT_EQ(scattered.started, 0u);
}

TEST(ReadCache, AFailedReadAheadIsReadAgainAndAFailedReadKeepsNothing) {
  Disk disk(image_tests::patterned_bytes(8 * kWindow, 4));
  ReadCache cache(disk.size(), disk);
  ASSERT_TRUE(disk.reads_as_disk(cache, 0, 512));
  disk.failing_ahead = true;
  ASSERT_TRUE(disk.reads_as_disk(cache, kWindow, 512));  // reads windows 2 to 5 ahead
  ASSERT_GT(disk.started, 0u);
  const std::size_t reads = disk.reads;
  EXPECT_TRUE(disk.reads_as_disk(cache, 2 * kWindow, 512));
  EXPECT_EQ(disk.reads, reads + 1) << "the failed read ahead is read again";

  disk.failing_ahead = false;
  disk.failing = true;
  std::vector<std::uint8_t> out(512);
  EXPECT_FALSE(cache.read(7 * kWindow, out));
  disk.failing = false;
  EXPECT_TRUE(disk.reads_as_disk(cache, 7 * kWindow, 512));
  EXPECT_EQ(disk.reads, reads + 3) << "the failed read is made again";
}

}  // namespace
}  // namespace nbd_tests
