// Every block-device call of a replacement failed in turn, once and from then on: the call
// that failed is reported, the target is old or completely new, and fsck.fat finds nothing
// beyond what a crash may leave. A run that reports success has the new file, and the rename
// reports the target replaced exactly when it is.
#include <gtest/gtest.h>

#include <iostream>

#include "testing/image/fault_injecting_block_device.h"
#include "tests/image/replacement_scenario.h"

namespace image_tests {
namespace {

using test_doubles::FaultPlan;
using Span = FaultPlan::Span;

class FaultSweepTest : public ::testing::TestWithParam<ImageKind> {};

TEST_P(FaultSweepTest, EveryFailedDeviceCallLeavesTheOldOrTheNewFile) {
  REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy");
  ScratchFolder scratch;
  ReplacementScenario scenario;
  ASSERT_TRUE(make_replacement_scenario(GetParam(), scratch, scenario));
  std::uint64_t calls = 0;
  {
    test_doubles::MemoryBlockDevice memory(scenario.base_image);
    test_doubles::FaultInjectingBlockDevice counting(memory);
    ASSERT_TRUE(run_replacement(counting, scenario));
    calls = counting.calls();
  }
  StateFile state(scratch.path("state.img"), scenario.base_image);
  int swept = 0;
  for (const Span span : {Span::kOnce, Span::kFromThenOn}) {
    for (std::uint64_t call = 1; call <= calls; ++call) {
      test_doubles::MemoryBlockDevice memory(scenario.base_image);
      test_doubles::FaultInjectingBlockDevice failing(memory);
      failing.fail(FaultPlan{call, span});
      bool replaced = false;
      const bool succeeded = run_replacement(failing, scenario, &replaced);
      ASSERT_TRUE(failing.failed_any());
      ++swept;
      std::string which;
      EXPECT_TRUE(target_is_old_or_new(memory, scenario, which)) << which << " at call " << call;
      if (succeeded) {
        EXPECT_EQ(which, "new") << "call " << call << " failed and the run reported success";
      }
      EXPECT_EQ(replaced, which == "new") << "call " << call << ": the rename's report";
      state.show(memory.bytes());
      EXPECT_EQ(findings_beyond_crash(fsck_findings(state.path())), std::vector<std::string>{})
          << "call " << call << (span == Span::kOnce ? " once" : " from then on");
      if (HasFailure()) {
        return;
      }
    }
  }
  std::cout << "device faults swept (" << GetParam().label << "): " << swept << " over " << calls
            << " calls\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweepTest, ::testing::ValuesIn(safety_kinds()),
                         [](const auto& kind) { return std::string(kind.param.label); });

}  // namespace
}  // namespace image_tests
