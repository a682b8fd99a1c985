// Every state a power loss can leave during a replacement: the writes before each flush are
// on the medium; of the writes since the last flush, any subset of their sectors is (all
// subsets for small sets, a random sample for large ones). In each state the target is old or
// completely new, and fsck.fat finds nothing beyond what a crash may leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>

#include "platform/linux/image_file_device.h"
#include "testing/image/recording_block_device.h"
#include "tests/image/replacement_scenario.h"

namespace image_tests {
namespace {

constexpr std::size_t kUnit = 512;
constexpr std::size_t kAllSubsetsUpTo = 8;
constexpr int kSampledSubsets = 48;

struct SectorWrite {
  std::uint64_t unit = 0;
  std::vector<std::uint8_t> bytes;
};

// The recorded writes cut into 512-byte units, grouped by the flushes between them.
std::vector<std::vector<SectorWrite>> intervals_of(
    const std::vector<testing_image::DeviceEvent>& events) {
  std::vector<std::vector<SectorWrite>> intervals(1);
  for (const auto& event : events) {
    if (event.flush) {
      intervals.emplace_back();
      continue;
    }
    for (std::size_t at = 0; at < event.bytes.size(); at += kUnit) {
      const auto begin = event.bytes.begin() + static_cast<std::ptrdiff_t>(at);
      intervals.back().push_back(
          {event.first + at / kUnit, std::vector<std::uint8_t>(begin, begin + kUnit)});
    }
  }
  return intervals;
}

class PowerLossTest : public ::testing::TestWithParam<ImageKind> {};

TEST_P(PowerLossTest, EveryStateOfAReplacementHoldsTheOldOrTheNewFile) {
  REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy");
  ScratchFolder scratch;
  ReplacementScenario scenario;
  ASSERT_TRUE(make_replacement_scenario(GetParam(), scratch, scenario));
  testing_image::MemoryBlockDevice memory(scenario.base_image);
  testing_image::RecordingBlockDevice recording(memory);
  ASSERT_TRUE(run_replacement(recording, scenario));
  const auto intervals = intervals_of(recording.events());

  std::vector<std::uint8_t> prefix = scenario.base_image;  // every interval before the current
  std::vector<std::uint8_t> image = prefix;
  StateFile state(scratch.path("state.img"), prefix);
  const auto put = [&](std::uint64_t unit, const std::uint8_t* bytes) {
    std::copy_n(bytes, kUnit, image.begin() + static_cast<std::ptrdiff_t>(unit * kUnit));
  };
  std::mt19937 random(7);
  int states = 0;
  std::set<std::string> seen;
  const auto check = [&](std::size_t interval, std::uint64_t mask_or_sample) {
    const auto& writes = intervals[interval];
    std::vector<bool> chosen(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      chosen[i] =
          writes.size() <= kAllSubsetsUpTo ? ((mask_or_sample >> i) & 1) != 0 : (random() & 1) != 0;
      if (chosen[i]) {
        put(writes[i].unit, writes[i].bytes.data());
      }
    }
    state.show(image);
    ++states;
    std::string which;
    {
      std::string problem;
      auto device = platform::ImageFileDevice::open(state.path(), problem);
      ASSERT_NE(device, nullptr) << problem;
      EXPECT_TRUE(target_is_old_or_new(*device, scenario, which))
          << which << " after interval " << interval;
    }
    seen.insert(which);
    EXPECT_EQ(findings_beyond_crash(fsck_findings(state.path())), std::vector<std::string>{})
        << "after interval " << interval << " of " << intervals.size();
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (chosen[i]) {
        put(writes[i].unit, prefix.data() + writes[i].unit * kUnit);
      }
    }
  };
  for (std::size_t interval = 0; interval < intervals.size(); ++interval) {
    const std::size_t count = intervals[interval].size();
    if (count <= kAllSubsetsUpTo) {
      for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << count); ++mask) {
        check(interval, mask);
      }
    } else {
      for (int sample = 0; sample < kSampledSubsets; ++sample) {
        check(interval, 0);
      }
    }
    if (HasFailure()) {
      return;
    }
    for (const auto& write : intervals[interval]) {  // the flush: all of it is on the medium
      std::copy(write.bytes.begin(), write.bytes.end(),
                prefix.begin() + static_cast<std::ptrdiff_t>(write.unit * kUnit));
      put(write.unit, write.bytes.data());
    }
    state.show(image);
  }
  std::string which;
  testing_image::MemoryBlockDevice final_image(prefix);
  EXPECT_TRUE(target_is_old_or_new(final_image, scenario, which));
  EXPECT_EQ(which, "new");
  EXPECT_EQ(fsck_findings(state.path()), std::vector<std::string>{});
  EXPECT_EQ(seen, (std::set<std::string>{"old", "new"}));
  std::cout << "power-loss states checked (" << GetParam().label << "): " << states << " over "
            << intervals.size() << " flush intervals\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, PowerLossTest, ::testing::ValuesIn(safety_kinds()),
                         [](const auto& kind) { return std::string(kind.param.label); });

}  // namespace
}  // namespace image_tests
