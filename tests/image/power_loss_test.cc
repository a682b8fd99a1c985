// Every state a power loss can leave during a replacement: the writes before each flush are
// on the medium; of the writes since the last flush, any subset of their sectors is (all
// subsets for small sets, a random sample for large ones). In each state the target is old or
// completely new, and fsck.fat finds nothing beyond what a crash may leave.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "platform/linux/image_file_device.h"
#include "testing/image/recording_block_device.h"
#include "tests/image/replacement_scenario.h"
#include "tests/support/crash_states.h"

namespace image_tests {
namespace {

class PowerLossTest : public ::testing::TestWithParam<ImageKind> {};

TEST_P(PowerLossTest, EveryStateOfAReplacementHoldsTheOldOrTheNewFile) {
  REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy");
  ScratchFolder scratch;
  ReplacementScenario scenario;
  ASSERT_TRUE(make_replacement_scenario(GetParam(), scratch, scenario));
  test_doubles::MemoryBlockDevice memory(scenario.base_image);
  test_doubles::RecordingBlockDevice recording(memory);
  ASSERT_TRUE(run_replacement(recording, scenario));
  StateFile state(scratch.path("state.img"), scenario.base_image);
  std::set<std::string> seen;
  const std::vector<std::uint64_t> units = units_written(recording.events());
  const CrashStateCounts counts = for_each_crash_state(
      scenario.base_image, recording.events(), {},
      [&](const std::vector<std::uint8_t>& image, std::size_t interval) {
        state.show(image, units);
        std::string which;
        {
          std::string problem;
          auto device = platform::ImageFileDevice::open(state.path(), problem);
          EXPECT_NE(device, nullptr) << problem;
          EXPECT_TRUE(device != nullptr && target_is_old_or_new(*device, scenario, which))
              << which << " after interval " << interval;
        }
        seen.insert(which);
        EXPECT_EQ(findings_beyond_crash(fsck_findings(state.path())), std::vector<std::string>{})
            << "after interval " << interval;
        return !HasFailure();
      });
  if (HasFailure()) {
    return;
  }
  state.show(memory.bytes());
  std::string which;
  EXPECT_TRUE(target_is_old_or_new(memory, scenario, which));
  EXPECT_EQ(which, "new");
  EXPECT_EQ(fsck_findings(state.path()), std::vector<std::string>{});
  EXPECT_EQ(seen, (std::set<std::string>{"old", "new"}));
  std::cout << "power-loss states checked (" << GetParam().label << "): " << counts.states
            << " over " << counts.intervals << " flush intervals\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, PowerLossTest, ::testing::ValuesIn(safety_kinds()),
                         [](const auto& kind) { return std::string(kind.param.label); });

}  // namespace
}  // namespace image_tests
