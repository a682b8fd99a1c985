// Power loss during each rewriting operation on an image drive C:. Every sector write and flush
// of the run is recorded, from the mount to the end of the run, and every state a power loss
// could leave is built from the recording (tests/support/crash_states.h). In each state the
// engine reads every file back: each is one the operation may leave (old or completely new,
// as the folder sweep's end states say), and fsck.fat finds nothing beyond what a crash may
// leave. After the whole run fsck.fat finds nothing at all.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "platform/linux/image_file_device.h"
#include "testing/image/recording_block_device.h"
#include "tests/safety/image_fixture.h"
#include "tests/safety/image_sweep_case.h"
#include "tests/support/crash_states.h"
#include "tests/support/image_tools.h"

namespace safety {
namespace {

// Every subset of up to 10 units written between two flushes, 256 drawn from a larger set.
constexpr image_tests::CrashStateLimits kLimits{10, 256, 20261225};
constexpr std::size_t kReportedBrokenStates = 8;

// What is wrong with the state in the image file at `path` (empty when nothing); its files
// into `files`.
std::string judge_state(const std::string& path, const SweepRules& rules, DriveFiles& files) {
  std::string problem;
  auto device = platform::ImageFileDevice::open(path, problem);
  if (device == nullptr) {
    return " the state cannot be opened: " + problem;
  }
  std::string why =
      image_files(*device, files, problem) ? rules.judge(files, std::nullopt) : " " + problem + ";";
  device.reset();
  return why + fsck_problems(path, true);
}

class ImagePowerLoss : public testing::TestWithParam<ImageSweepCase> {};

TEST_P(ImagePowerLoss, EveryCrashStateHoldsEachFileAsBeforeOrAsAfter) {
  REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mattrib");
  const Sweep sweep = GetParam().operation.make();
  PackedFixture packed;
  ASSERT_TRUE(pack_fixture(sweep, GetParam().fat_bits, packed));
  test_doubles::MemoryBlockDevice memory(packed.drive_c);
  test_doubles::RecordingBlockDevice recording(memory);
  DriveFiles before;
  DriveFiles after;
  std::string problem;
  ASSERT_TRUE(image_files(memory, before, problem)) << problem;
  Outcome clean;
  {
    DosOnImages drives(sweep, packed, recording);
    clean = sweep.run(drives.dos());
    EXPECT_EQ(drives.dos().open_handle_count(), 0u);
    drives.end_run();
  }
  ASSERT_TRUE(image_files(memory, after, problem)) << problem;
  ASSERT_NE(before, after) << "the run changed nothing";
  image_tests::ScratchFolder scratch;
  image_tests::StateFile state(scratch.path("state.img"), memory.bytes());
  EXPECT_EQ(fsck_problems(state.path(), false), "") << "after the whole run";
  const SweepRules rules(sweep, before, after, clean);

  // The states must reach from the files as before to the files as after.
  const std::set<std::string> watched = paths_of(before, after);
  bool saw_before = false;
  bool saw_after = false;
  std::size_t broken = 0;
  const std::vector<std::uint64_t> units = image_tests::units_written(recording.events());
  const image_tests::CrashStateCounts counts = image_tests::for_each_crash_state(
      packed.drive_c, recording.events(), kLimits,
      [&](const std::vector<std::uint8_t>& image, std::size_t interval) {
        state.show(image, units);
        DriveFiles files;
        const std::string why = judge_state(state.path(), rules, files);
        saw_before = saw_before || restricted(files, watched) == restricted(before, watched);
        saw_after = saw_after || restricted(files, watched) == restricted(after, watched);
        if (!why.empty() && ++broken <= kReportedBrokenStates) {
          ADD_FAILURE() << sweep.name << ": a state in flush interval " << interval << ":" << why;
        }
        return true;
      });
  EXPECT_EQ(broken, 0u) << "broken states out of " << counts.states;
  EXPECT_TRUE(saw_before && saw_after) << "no state with the files as before or as after";
  std::cout << "[ crash    ] " << sweep.name << " on FAT" << GetParam().fat_bits << ": "
            << counts.states << " states over " << counts.intervals << " flush intervals ("
            << counts.sampled_intervals << " sampled), " << broken << " broken\n";
}

INSTANTIATE_TEST_SUITE_P(RewritingOperations, ImagePowerLoss,
                         testing::ValuesIn(image_sweep_cases()), image_case_name);

}  // namespace
}  // namespace safety
