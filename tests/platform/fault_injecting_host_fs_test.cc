#include "testing/fault_injecting_host_fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/posix_host_fs.h"
#include "tests/support/temp_drive.h"

using test_doubles::FaultInjectingHostFs;
using test_doubles::FaultKind;
using test_doubles::FaultPlan;

namespace platform {
namespace {

class FaultInjectingHostFsTest : public ::testing::Test {
 protected:
  FaultInjectingHostFsTest() {
    drive_.write_file("F.DAT", "0123456789");
    EXPECT_TRUE(faults_.open_root(drive_.root(), root_));
  }

  HostHandle open_file() {
    HostHandle handle = -1;
    EXPECT_TRUE(faults_.open(root_, "F.DAT", HostOpenMode::kReadWrite, handle));
    return handle;
  }

  // Reads one byte `times` times; which of them succeeded.
  std::vector<bool> reads(HostHandle handle, int times) {
    std::vector<bool> results;
    for (int i = 0; i < times; ++i) {
      char byte = 0;
      results.push_back(faults_.read(handle, &byte, 1) == 1);
    }
    return results;
  }

  test_support::TempDrive drive_;
  PosixHostFs posix_;
  FaultInjectingHostFs faults_{posix_};
  int root_ = -1;
};

TEST_F(FaultInjectingHostFsTest, FailsTheNthCallOfAKindOrEveryOneFromIt) {
  const HostHandle handle = open_file();
  faults_.reset_counts();
  faults_.fail(FaultKind::kRead, FaultPlan::once(2));
  EXPECT_EQ(reads(handle, 4), (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(faults_.last_errno(), 0) << "the last call was a real one";

  faults_.reset_counts();
  faults_.fail(FaultKind::kRead, FaultPlan::from(3));
  EXPECT_EQ(reads(handle, 5), (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(faults_.last_errno(), EIO);
  EXPECT_EQ(faults_.calls(FaultKind::kRead), 5u);
  EXPECT_EQ(faults_.faults_injected(), 3u);

  faults_.clear_faults();
  EXPECT_EQ(reads(handle, 1), std::vector<bool>{true});
  EXPECT_TRUE(faults_.close(handle));
}

TEST_F(FaultInjectingHostFsTest, AFailedCallDoesNothing) {
  faults_.fail(FaultKind::kWrite, FaultPlan::once(1, ENOSPC));
  faults_.fail(FaultKind::kRemove, FaultPlan::once(1, ENOSPC));
  faults_.fail(FaultKind::kRename, FaultPlan::once(1, ENOSPC));
  faults_.fail(FaultKind::kTruncate, FaultPlan::once(1, ENOSPC));
  const HostHandle handle = open_file();
  EXPECT_EQ(faults_.write(handle, "ab", 2), -1);
  EXPECT_EQ(faults_.last_errno(), ENOSPC);
  EXPECT_FALSE(faults_.truncate(handle, 0));
  EXPECT_TRUE(faults_.close(handle));
  EXPECT_FALSE(faults_.rename(root_, "F.DAT", "G.DAT"));
  EXPECT_FALSE(faults_.remove(root_, "F.DAT"));
  EXPECT_EQ(drive_.read_file("F.DAT"), "0123456789");
  EXPECT_EQ(drive_.list(), std::vector<std::string>{"F.DAT"});
}

// As a real close that fails to write out its buffer: the handle is gone, and so is what was
// written since the handle's last other call.
TEST_F(FaultInjectingHostFsTest, AFailedCloseReleasesTheHandleAndLosesUnwrittenData) {
  HostHandle handle = open_file();
  ASSERT_EQ(faults_.write(handle, "AB", 2), 2);
  std::int64_t position = 0;
  ASSERT_TRUE(faults_.seek(handle, 0, HostSeek::kCurrent, position));
  EXPECT_EQ(position, 2) << "held-back writes go out before the handle's next call";
  ASSERT_EQ(faults_.write(handle, "CD", 2), 2);
  faults_.fail(FaultKind::kClose, FaultPlan::once(1));
  EXPECT_FALSE(faults_.close(handle));
  EXPECT_EQ(faults_.last_errno(), EIO);
  char byte = 0;
  EXPECT_EQ(posix_.read(handle, &byte, 1), -1);
  EXPECT_EQ(posix_.last_errno(), EBADF);
  EXPECT_EQ(drive_.read_file("F.DAT"), "AB23456789");

  handle = open_file();
  ASSERT_EQ(faults_.write(handle, "xy", 2), 2);
  EXPECT_TRUE(faults_.close(handle));
  EXPECT_EQ(drive_.read_file("F.DAT"), "xy23456789");
  HostHandle reader = -1;
  ASSERT_TRUE(faults_.open(root_, "F.DAT", HostOpenMode::kRead, reader));
  EXPECT_EQ(faults_.write(reader, "z", 1), -1) << "a write the handle cannot take fails at once";
  EXPECT_TRUE(faults_.close(reader));
}

TEST_F(FaultInjectingHostFsTest, CountsKindsApartAndEveryCallInTheTotal) {
  faults_.reset_counts();
  const HostHandle handle = open_file();
  HostAttributes attributes;
  ASSERT_TRUE(faults_.query(root_, "F.DAT", attributes));
  std::vector<HostEntry> entries;
  ASSERT_TRUE(faults_.list_directory(root_, "", entries));
  std::int64_t position = 0;
  ASSERT_TRUE(faults_.seek(handle, 0, HostSeek::kEnd, position));
  ASSERT_TRUE(faults_.sync(handle));
  ASSERT_TRUE(faults_.close(handle));
  EXPECT_EQ(faults_.calls(FaultKind::kOpen), 1u);
  EXPECT_EQ(faults_.calls(FaultKind::kSeek), 1u);
  EXPECT_EQ(faults_.calls(FaultKind::kSync), 1u);
  EXPECT_EQ(faults_.calls(FaultKind::kClose), 1u);
  EXPECT_EQ(faults_.total_calls(), 6u);

  // The 2nd call over all kinds is the query, a call of no kind of its own.
  faults_.reset_counts();
  faults_.fail(FaultPlan::once(2));
  const HostHandle again = open_file();
  EXPECT_FALSE(faults_.query(root_, "F.DAT", attributes));
  EXPECT_TRUE(faults_.list_directory(root_, "", entries));
  EXPECT_TRUE(faults_.close(again));
}

}  // namespace
}  // namespace platform
