// cvnsync run as a program on a drive C: laid out per case; the runs on a drive go over every
// backend (a folder, and images of each FAT type).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cvnsync/usage.h"
#include "platform/dos/dos.h"
#include "tests/cvnsync/cvnsync_fixtures.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/drive_backend.h"
#include "tests/support/temp_drive.h"
#include "tests/support/traced_run.h"

namespace {

using cvnsync_test::kMasterHostPath;
using cvnsync_test::kOldTarget;
using cvnsync_test::master_content;
using cvnsync_test::target_in;
using test_support::DosOnDrive;
using test_support::RunResult;
using test_support::TempDrive;

using Environment = std::vector<std::pair<std::string, std::string>>;
using Snapshot = std::map<std::string, std::string>;

RunResult run_in(const TempDrive& c, Environment environment,
                 std::vector<std::string> arguments = {}) {
  test_support::RunOptions options;
  options.arguments = std::move(arguments);
  options.environment = std::move(environment);
  options.working_directory = c.root();
  const test_support::TracedRun run =
      test_support::run_traced(test_support::cvnsync_path(), options);
  if (run.result.exit_code == 1) {
    EXPECT_NE(test_support::failing_call(run.trace), "") << "the trace names no failing call:\n"
                                                         << run.trace;
  }
  return run.result;
}

Snapshot snapshot_of(const TempDrive& drive) {
  Snapshot files;
  for (auto& [path, bytes] : drive.snapshot()) {
    files[path] = bytes;
  }
  return files;
}

class CvnsyncOnDrive : public testing::TestWithParam<test_support::DriveBackend> {
 protected:
  void SetUp() override {
    if (!test_support::backend_usable(GetParam())) {
      GTEST_SKIP() << test_support::backend_unusable_reason(GetParam());
    }
  }

  RunResult run_cvnsync(const TempDrive& c) {
    const test_support::TracedRun run = test_support::run_on_backend(
        GetParam(), test_support::cvnsync_path(), {{'C', c.root()}}, {});
    if (run.result.exit_code == 1) {
      EXPECT_NE(test_support::failing_call(run.trace), "") << "the trace names no failing call:\n"
                                                           << run.trace;
    }
    return run.result;
  }

  // Runs cvnsync and checks that exactly the targets in `copied` became the master.
  void expect_run(const TempDrive& c, int exit_code, const std::vector<std::string>& copied) {
    Snapshot expected = snapshot_of(c);
    for (const std::string& target : copied) {
      ASSERT_TRUE(expected.count(target)) << target;
      expected[target] = expected[kMasterHostPath];
    }
    const RunResult run = run_cvnsync(c);
    EXPECT_EQ(run.exit_code, exit_code);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(snapshot_of(c), expected);
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, CvnsyncOnDrive, testing::ValuesIn(test_support::kDriveBackends),
                         test_support::backend_test_name);

TEST_P(CvnsyncOnDrive, CopiesIntoTwoCharacterCvnDirectoriesThatHoldTheFile) {
  TempDrive c;
  c.write_file(kMasterHostPath, master_content(300));
  c.make_directory("C1CVN");
  c.write_file(target_in("C2CVN"), kOldTarget);
  c.write_file(target_in("XCVN"), kOldTarget);
  c.write_file(target_in("ABCCVN"), kOldTarget);
  c.write_file(target_in("ABCVN.X"), kOldTarget);
  c.write_file("C3CVN", kOldTarget);
  c.make_directory(target_in("C4CVN"));
  c.write_file("c5cvn/sybasrw.ld4", kOldTarget);
  c.write_file("C6CVN/OTHER.LD4", kOldTarget);
  expect_run(c, 0, {target_in("C2CVN"), "c5cvn/sybasrw.ld4"});
  EXPECT_EQ(c.list("c5cvn"), std::vector<std::string>{"sybasrw.ld4"});
}

TEST_P(CvnsyncOnDrive, OnlyDirectoriesWithTheDirectoryBitAloneAreWorkingDirectories) {
  TempDrive c;
  if (const std::string why = test_support::attributes_not_kept_reason(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  c.write_file(kMasterHostPath, master_content(100));
  const std::pair<const char*, std::uint8_t> directories[] = {
      {"D1CVN", 0x11}, {"D2CVN", 0x30}, {"D3CVN", 0x12}, {"D4CVN", 0x14}, {"D5CVN", 0x10}};
  for (const auto& [name, attributes] : directories) {
    c.write_file(target_in(name), kOldTarget);
    ASSERT_TRUE(c.set_dos_attributes(name, attributes));
  }
  // A hidden, archived target is still a plain file and keeps its attributes.
  ASSERT_TRUE(c.set_dos_attributes(target_in("D5CVN"), 0x22));
  expect_run(c, 0, {target_in("D5CVN")});
  DosOnDrive host(c);
  std::uint8_t attributes = 0;
  ASSERT_TRUE(host.dos().get_attributes("\\D5CVN\\SYBASRW.LD4", attributes));
  EXPECT_EQ(attributes, 0x22);
}

TEST_P(CvnsyncOnDrive, TargetBecomesTheMasterWhateverTheLengths) {
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {3 * 2048 + 100, 10000}, {2048, 10}, {1, 5000}, {0, 100}, {4096, 4096}};
  for (const auto& [master_size, target_size] : sizes) {
    SCOPED_TRACE(testing::Message() << master_size << " over " << target_size);
    TempDrive c;
    c.write_file(kMasterHostPath, master_content(master_size));
    c.write_file(target_in("W1CVN"), std::string(target_size, 'o'));
    expect_run(c, 0, {target_in("W1CVN")});
  }
}

TEST_P(CvnsyncOnDrive, NoWorkingDirectoryIsDone) {
  TempDrive c;
  c.write_file(kMasterHostPath, master_content(10));
  c.write_file(target_in("XCVN"), kOldTarget);
  expect_run(c, 0, {});
}

struct Holder {
  const char* path;  // DOS path held open, or nullptr
  platform::Access access;
  platform::Share share;
};

struct FailureCase {
  const char* name;
  bool master_missing;
  bool target_read_only;
  Holder holder;
  bool first_copied;
};

// Working directories A1CVN, B1CVN and C1CVN, each with a target. A failure at B1CVN ends the
// run there: A1CVN stays copied, B1CVN and C1CVN keep their old content. A file held open by
// another process exists on a folder only: an image is locked by a run for its whole length.
TEST_P(CvnsyncOnDrive, FailedCopyEndsTheRunWithExit1) {
  using platform::Access;
  using platform::Share;
  const FailureCase cases[] = {
      {"read-only target", false, true, {nullptr, Access::kRead, Share::kDenyNone}, true},
      {"target held denying write",
       false,
       false,
       {"\\B1CVN\\SYBASRW.LD4", Access::kRead, Share::kDenyWrite},
       true},
      {"target held open for writing",
       false,
       false,
       {"\\B1CVN\\SYBASRW.LD4", Access::kWrite, Share::kDenyNone},
       true},
      {"target held denying read",
       false,
       false,
       {"\\B1CVN\\SYBASRW.LD4", Access::kRead, Share::kDenyRead},
       true},
      {"master missing", true, false, {nullptr, Access::kRead, Share::kDenyNone}, false},
      {"master held open for writing",
       false,
       false,
       {"\\CVN\\SYBASRW.LD4", Access::kReadWrite, Share::kDenyNone},
       false},
  };
  for (const FailureCase& f : cases) {
    if (f.holder.path != nullptr && GetParam().fat_bits != 0) {
      continue;
    }
    SCOPED_TRACE(f.name);
    TempDrive c;
    if (!f.master_missing) {
      c.write_file(kMasterHostPath, master_content(5000));
    }
    for (const char* directory : {"A1CVN", "B1CVN", "C1CVN"}) {
      c.write_file(target_in(directory), kOldTarget);
    }
    if (f.target_read_only) {
      c.set_mode(target_in("B1CVN"), 0444);
    }
    DosOnDrive other(c);
    platform::FileHandle held = -1;
    if (f.holder.path != nullptr) {
      ASSERT_TRUE(other.dos().open(f.holder.path, f.holder.access, f.holder.share, held));
    }
    const Snapshot before = snapshot_of(c);

    const RunResult run = run_cvnsync(c);

    EXPECT_EQ(run.exit_code, 1);
    Snapshot expected = before;
    if (f.first_copied) {
      expected[target_in("A1CVN")] = before.at(kMasterHostPath);
    }
    EXPECT_EQ(snapshot_of(c), expected);
    EXPECT_EQ(c.list("B1CVN"), std::vector<std::string>{"SYBASRW.LD4"});
    if (held != -1) {
      other.dos().close(held);
    }
  }
}

TEST(CvnsyncProgram, HelpFlagPrintsUsageAndTouchesNothing) {
  TempDrive c;
  c.write_file(kMasterHostPath, master_content(10));
  c.write_file(target_in("W1CVN"), kOldTarget);
  const Snapshot before = snapshot_of(c);
  for (const char* flag : {"--help", "-h", "/?"}) {
    SCOPED_TRACE(flag);
    const RunResult run = run_in(c, {{"DOS_DRIVE_C", ""}}, {flag, "ignored"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, cvnsync::usage_text());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(snapshot_of(c), before);
  }
}

TEST(CvnsyncProgram, HostNotSetUpExits3AndChangesNothing) {
  TempDrive c;
  c.write_file(kMasterHostPath, master_content(10));
  c.write_file(target_in("W1CVN"), kOldTarget);
  const Snapshot before = snapshot_of(c);
  const RunResult run = run_in(c, {{"DOS_DRIVE_C", c.root()}, {"DOS_DRIVE_B", ""}});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err, "");
  EXPECT_EQ(snapshot_of(c), before);
}

}  // namespace
