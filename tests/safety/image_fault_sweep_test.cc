// Every block-device call of each rewriting operation on an image drive C:, failed in turn once
// and from then on, as the folder sweep fails host calls: the files end as the operation's result
// says, no handle is left open, and fsck.fat finds nothing beyond what a crash may leave (nothing
// at all after the run without a fault). Calls are counted from the mount on, up to the end of
// the run, when the drive settles the volume.
#include <gtest/gtest.h>

#include "testing/image/fault_injecting_block_device.h"
#include "tests/safety/image_fixture.h"
#include "tests/safety/image_sweep_case.h"
#include "tests/support/image_tools.h"

namespace safety {
namespace {

using test_doubles::FaultInjectingBlockDevice;
using test_doubles::FaultPlan;

class ImageFaultSweep : public testing::TestWithParam<ImageSweepCase> {};

TEST_P(ImageFaultSweep, EveryFailedDeviceCallLeavesEachFileAsTheResultSays) {
  REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mattrib");
  const Sweep sweep = GetParam().operation.make();
  PackedFixture packed;
  ASSERT_TRUE(pack_fixture(sweep, GetParam().fat_bits, packed));
  image_tests::ScratchFolder scratch;
  image_tests::StateFile state(scratch.path("state.img"), packed.drive_c);
  const SweepCounts counts = run_sweep(sweep, [&](const FaultPlan& plan) {
    test_doubles::OverlayBlockDevice medium(packed.drive_c);
    SweepRun run;
    std::string problem;
    if (plan.call == 0 && !image_files(medium, run.before, problem)) {
      run.problems += " before the run: " + problem + ";";
    }
    {
      FaultInjectingBlockDevice device(medium);
      DosOnImages drives(sweep, packed, device);
      const std::uint64_t mounted = device.calls();
      if (plan.call != 0) {
        device.fail(FaultPlan{mounted + plan.call, plan.span});
      }
      run.outcome = sweep.run(drives.dos());
      run.open_handles = drives.dos().open_handle_count();
      drives.end_run();
      run.calls = device.calls() - mounted;
      run.fault_reached = device.failed_any();
    }
    if (!image_files(medium, run.after, problem)) {
      run.problems += " " + problem + ";";
    }
    state.show(medium);
    run.problems += fsck_problems(state.path(), plan.call != 0);
    return run;
  });
  EXPECT_GT(counts.runs, 0u);
}

INSTANTIATE_TEST_SUITE_P(RewritingOperations, ImageFaultSweep,
                         testing::ValuesIn(image_sweep_cases()), image_case_name);

}  // namespace
}  // namespace safety
