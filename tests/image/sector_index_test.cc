// The sector cache's index against a map: every look-up after any mix of insertions and
// removals, in a table small enough that probes wrap around its end and removals must shift
// other sectors back.
#include "platform/image/sector_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace image_tests {
namespace {

using platform::image::SectorIndex;

void expect_same(const SectorIndex& index, const std::map<std::uint64_t, std::size_t>& expected,
                 std::uint64_t sectors) {
  for (std::uint64_t sector = 0; sector < sectors; ++sector) {
    const auto it = expected.find(sector);
    ASSERT_EQ(index.find(sector), it == expected.end() ? SectorIndex::kNone : it->second)
        << "sector " << sector;
  }
  EXPECT_EQ(index.empty(), expected.empty());
}

// Sectors in a narrow range, so the full table's runs collide and cross its end.
TEST(SectorIndex, FindsWhatAMapHoldsThroughInsertionsAndRemovals) {
  constexpr std::size_t kSlots = 16;
  constexpr std::uint64_t kSectors = 40;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937_64 random(seed);
    SectorIndex index(kSlots);
    std::map<std::uint64_t, std::size_t> expected;
    for (int step = 0; step < 400; ++step) {
      const std::uint64_t sector = random() % kSectors;
      if (expected.contains(sector)) {
        index.erase(sector);
        expected.erase(sector);
      } else if (expected.size() < kSlots) {
        const std::size_t slot = static_cast<std::size_t>(random() % kSlots);
        index.insert(sector, slot);
        expected[sector] = slot;
      }
      expect_same(index, expected, kSectors);
      if (::testing::Test::HasFatalFailure()) {
        FAIL() << "seed " << seed << ", step " << step;
      }
    }
  }
}

TEST(SectorIndex, RemovingASectorNotThereChangesNothing) {
  SectorIndex index(4);
  index.insert(7, 1);
  index.erase(8);
  EXPECT_EQ(index.find(7), 1u);
  index.erase(7);
  index.erase(7);
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.find(7), SectorIndex::kNone);
}

}  // namespace
}  // namespace image_tests
