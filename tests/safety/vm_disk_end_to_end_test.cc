// The large end-to-end cases on a FAT16 image in each virtual machine disk format, served by
// qemu-nbd for the run: each leaves what the same run leaves on folders, qemu-img check finds
// nothing, no qemu-nbd outlives the run, and the disk converted back to raw passes fsck.fat.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/safety/end_to_end_cases.h"

namespace safety {
namespace {

using test_support::DriveBackend;

class VmDiskEndToEnd
    : public testing::TestWithParam<std::tuple<NamedCase<EndToEndCase>, DriveBackend>> {};

TEST_P(VmDiskEndToEnd, ARunLeavesWhatItLeavesOnFolders) {
  const auto& [named, backend] = GetParam();
  if (!test_support::backend_usable(backend)) {
    GTEST_SKIP() << "needs dosfstools, mtools, qemu-img and qemu-nbd (qemu-utils)";
  }
  const EndToEndCase end_to_end_case = named.make();
  const ProgramFixture on_folders(end_to_end_case.program);
  const RunResult folder_run = on_folders.run();
  const ProgramFixture on_disk(end_to_end_case.program);
  const DriveFiles before = on_disk.c_files();
  const RunResult disk_run = on_disk.run_on(backend);
  EXPECT_EQ(disk_run.exit_code, folder_run.exit_code) << "signal " << disk_run.signal << ": " << disk_run.err;
  EXPECT_EQ(disk_run.out, folder_run.out);
  EXPECT_EQ(disk_run.err, "");
  const DriveFiles after = on_disk.c_files();
  EXPECT_NE(after, before) << "the run changed nothing";
  EXPECT_TRUE(after == on_folders.c_files()) << "drive C: differs from the run on folders";
  EXPECT_EQ(on_disk.outside_changes(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, VmDiskEndToEnd,
                         testing::Combine(testing::ValuesIn(kEndToEndCases),
                                          testing::ValuesIn(test_support::kVmDiskBackends)),
                         case_on_backend_name);

}  // namespace
}  // namespace safety
