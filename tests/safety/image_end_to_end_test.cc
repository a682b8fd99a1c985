// The large end-to-end cases run on disk images of each FAT type, and on folders beside a
// diskette image: each leaves exactly what the same run leaves on folders, with the same exit
// code and output, and an image that fsck.fat finds nothing wrong with.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/safety/end_to_end_cases.h"

namespace safety {
namespace {

using test_support::DriveBackend;

class ImageEndToEnd
    : public testing::TestWithParam<std::tuple<NamedCase<EndToEndCase>, DriveBackend>> {};

TEST_P(ImageEndToEnd, ARunLeavesWhatItLeavesOnFolders) {
  const auto& [named, backend] = GetParam();
  if (!test_support::backend_usable(backend)) {
    GTEST_SKIP() << "needs dosfstools and mtools";
  }
  const EndToEndCase end_to_end_case = named.make();
  const ProgramFixture on_folders(end_to_end_case.program);
  const RunResult folder_run = on_folders.run();
  const ProgramFixture on_images(end_to_end_case.program);
  const DriveFiles before = on_images.c_files();
  const RunResult image_run = on_images.run_on(backend);
  EXPECT_EQ(image_run.exit_code, folder_run.exit_code);
  EXPECT_EQ(image_run.out, folder_run.out);
  EXPECT_EQ(image_run.err, "");
  const DriveFiles after = on_images.c_files();
  EXPECT_NE(after, before) << "the run changed nothing";
  EXPECT_TRUE(after == on_folders.c_files()) << "drive C: differs from the run on folders";
  EXPECT_EQ(on_images.outside_changes(), "");
}

// The same on a real block device: drive C:'s image attached as a loop device.
class LoopDeviceEndToEnd : public testing::TestWithParam<NamedCase<EndToEndCase>> {};

TEST_P(LoopDeviceEndToEnd, ARunOnALoopDeviceLeavesWhatItLeavesOnFolders) {
  constexpr DriveBackend kLoopDevice{"Fat16OnLoopDevice", 16, false, true};
  if (!test_support::backend_usable(kLoopDevice)) {
    GTEST_SKIP() << "needs dosfstools and mtools";
  }
  if (!test_support::loop_devices_usable()) {
    GTEST_SKIP() << "attaching a loop device needs root, losetup and a free loop device";
  }
  const EndToEndCase end_to_end_case = GetParam().make();
  const ProgramFixture on_folders(end_to_end_case.program);
  const RunResult folder_run = on_folders.run();
  const ProgramFixture on_device(end_to_end_case.program);
  const RunResult device_run = on_device.run_on(kLoopDevice);
  EXPECT_EQ(device_run.exit_code, folder_run.exit_code);
  EXPECT_EQ(device_run.out, folder_run.out);
  EXPECT_EQ(device_run.err, "");
  EXPECT_TRUE(on_device.c_files() == on_folders.c_files())
      << "drive C: differs from the run on folders";
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopDeviceEndToEnd, testing::ValuesIn(kEndToEndCases),
                         case_name<EndToEndCase>);

INSTANTIATE_TEST_SUITE_P(Cases, ImageEndToEnd,
                         testing::Combine(testing::ValuesIn(kEndToEndCases),
                                          testing::ValuesIn(test_support::kImageBackends)),
                         case_on_backend_name);

}  // namespace
}  // namespace safety
