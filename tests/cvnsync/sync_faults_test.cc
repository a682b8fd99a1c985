// The propagation in this process over a host whose calls fail on demand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cvnsync/master_propagation.h"
#include "platform/runtime/os2_family.h"
#include "tests/cvnsync/cvnsync_fixtures.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/fault_sweep_driver.h"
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
    if (clean.host->faults().calls(kind) == 0) {
      continue;  // a run makes no call of this kind
    }
    const auto sync = [&](const FaultPlan& plan) {
      Drive drive;
      drive.host->faults().fail(kind, plan);
      const auto exit_code = cvnsync::sync_working_directories(*drive.family);
      const auto check_targets = [&] {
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
      };
      check_targets();
      EXPECT_EQ(drive.c.read_file(kMasterHostPath), kMaster);
      failed_runs += exit_code == cvnsync::kExitFailed && plan.call != 0 ? 1 : 0;
      return test_support::FaultedRun{drive.host->faults().calls(kind),
                                      drive.host->faults().faults_injected() != 0,
                                      drive.host->dos().open_handle_count(), "", ""};
    };
    test_support::sweep_every_call("sync, kind " + std::to_string(static_cast<int>(kind)), sync);
  }
  EXPECT_GT(failed_runs, 0u);
}

}  // namespace
