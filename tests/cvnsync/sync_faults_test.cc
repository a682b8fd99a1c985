// The propagation in this process over a host whose calls fail on demand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cvnsync/master_propagation.h"
#include "platform/runtime/os2_family.h"
#include "tests/cvnsync/cvnsync_fixtures.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

namespace {

using cvnsync_test::kMasterHostPath;
using cvnsync_test::kOldTarget;
using cvnsync_test::master_content;
using cvnsync_test::target_in;
using test_doubles::FaultKind;
using test_doubles::FaultPlan;
using test_support::DosOnDrive;
using test_support::TempDrive;

const std::string kMaster = master_content(2 * 2048 + 17);
const char* const kDirectories[] = {"A1CVN", "B1CVN"};

struct Drive {
  TempDrive c;
  std::unique_ptr<DosOnDrive> host;
  std::unique_ptr<platform::os2::Family> family;

  Drive() {
    c.write_file(kMasterHostPath, kMaster);
    for (const char* directory : kDirectories) {
      // Longer than the master, so a copy that is not cut shows.
      c.write_file(target_in(directory), kOldTarget + std::string(6000, 'o'));
    }
    host = std::make_unique<DosOnDrive>(c);
    family = std::make_unique<platform::os2::Family>(host->dos());
  }
};

constexpr FaultKind kCopyFaults[] = {FaultKind::kOpen, FaultKind::kRead,    FaultKind::kWrite,
                                     FaultKind::kSeek, FaultKind::kClose,   FaultKind::kRename,
                                     FaultKind::kSync, FaultKind::kTruncate};

// Every host call of the run failed in turn, alone and with all later ones of its kind: each
// target is then either untouched or exactly the master, the copied ones come first in search
// order, the exit code says whether all were copied, and nothing is left open or behind.
TEST(SyncFaults, AFailedCallLeavesThatTargetUnchangedAndEndsTheRun) {
  const std::string old_target = kOldTarget + std::string(6000, 'o');
  std::size_t failed_runs = 0;
  for (const FaultKind kind : kCopyFaults) {
    Drive clean;
    ASSERT_EQ(cvnsync::sync_working_directories(*clean.family), cvnsync::kExitDone);
    for (const char* directory : kDirectories) {
      ASSERT_EQ(clean.c.read_file(target_in(directory)), kMaster);
    }
    const std::size_t calls = clean.host->faults().calls(kind);
    for (std::size_t n = 1; n <= calls; ++n) {
      for (const bool and_after : {false, true}) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " call " << n
                                        << (and_after ? " and after" : ""));
        Drive drive;
        drive.host->faults().fail(kind, FaultPlan::at(n, and_after));
        const auto exit_code = cvnsync::sync_working_directories(*drive.family);
        ASSERT_GE(drive.host->faults().faults_injected(), 1u);
        std::size_t copied = 0;
        bool gap = false;
        for (const char* directory : kDirectories) {
          const auto content = drive.c.read_file(target_in(directory));
          ASSERT_TRUE(content == kMaster || content == old_target) << directory;
          if (content == kMaster) {
            EXPECT_FALSE(gap) << directory << " copied after a failed copy";
            ++copied;
          } else {
            gap = true;
          }
          EXPECT_EQ(drive.c.list(directory), std::vector<std::string>{"SYBASRW.LD4"});
        }
        EXPECT_EQ(exit_code == cvnsync::kExitDone, copied == std::size(kDirectories));
        EXPECT_EQ(drive.c.read_file(kMasterHostPath), kMaster);
        EXPECT_EQ(drive.host->dos().open_handle_count(), 0u);
        failed_runs += exit_code == cvnsync::kExitFailed ? 1 : 0;
      }
    }
  }
  EXPECT_GT(failed_runs, 0u);
}

}  // namespace
