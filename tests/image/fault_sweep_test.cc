// Every block-device call of a replacement failed in turn, once and from then on: the call
// that failed is reported, the target is old or completely new, and fsck.fat finds nothing
// beyond what a crash may leave. A run that reports success has the new file, and the rename
// reports the target replaced exactly when it is.
#include <gtest/gtest.h>

#include <string>

#include "testing/image/fault_injecting_block_device.h"
#include "tests/image/replacement_scenario.h"
#include "tests/support/fault_sweep_driver.h"

namespace image_tests {
namespace {

using test_doubles::FaultPlan;

class FaultSweepTest : public ::testing::TestWithParam<ImageKind> {};

TEST_P(FaultSweepTest, EveryFailedDeviceCallLeavesTheOldOrTheNewFile) {
  REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy");
  ScratchFolder scratch;
  ReplacementScenario scenario;
  ASSERT_TRUE(make_replacement_scenario(GetParam(), scratch, scenario));
  StateFile state(scratch.path("state.img"), scenario.base_image);
  const std::string name = std::string("device faults (") + GetParam().label + ")";
  test_support::sweep_every_call(name, [&](const FaultPlan& plan) {
    test_doubles::MemoryBlockDevice memory(scenario.base_image);
    test_doubles::FaultInjectingBlockDevice failing(memory);
    failing.fail(plan);
    bool replaced = false;
    const bool succeeded = run_replacement(failing, scenario, &replaced);
    test_support::FaultedRun run;
    run.calls = failing.calls();
    run.fault_reached = failing.failed_any();
    if (plan.call == 0) {
      run.problems = succeeded ? "" : " the replacement failed;";
      return run;
    }
    std::string which;
    if (!target_is_old_or_new(memory, scenario, which)) {
      run.problems += " the target is " + which + ";";
    }
    if (succeeded && which != "new") {
      run.problems += " the run reported success with the target " + which + ";";
    }
    if (replaced != (which == "new")) {
      run.problems += std::string(" the rename reported the target ") +
                      (replaced ? "replaced" : "kept") + ", it is " + which + ";";
    }
    state.show(memory.bytes());
    for (const std::string& finding : findings_beyond_crash(fsck_findings(state.path()))) {
      run.problems += " fsck.fat: " + finding + ";";
    }
    return run;
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweepTest, ::testing::ValuesIn(safety_kinds()),
                         [](const auto& kind) { return std::string(kind.param.label); });

}  // namespace
}  // namespace image_tests
