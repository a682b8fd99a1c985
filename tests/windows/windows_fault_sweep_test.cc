// A replacement on a folder drive over the Windows backend, with each host call in turn made to
// fail once: the target is then the old file or the complete new one, and no temporary is left.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder/folder_drive.h"
#include "platform/windows/windows_host_fs.h"
#include "testing/fault_injecting_host_fs.h"
#include "tests/support/fault_sweep_driver.h"
#include "tests/windows/windows_temp_folder.h"

namespace platform {
namespace {

const DosDirectory kRoot{};
const std::string kOld = "the old content of the target";
const std::string kNew(5000, 'n');

// What a program does to replace a file: a temporary written, committed and put in the
// target's place; on a failure it is closed and removed.
void replace_target(Drive& drive) {
  std::string temporary;
  DriveFile file = -1;
  if (drive.create_temporary(kRoot, temporary, file) != kNoError) {
    return;
  }
  const bool replaced = drive.write(file, kNew.data(), kNew.size()) == kNoError &&
                        drive.commit(file) == kNoError &&
                        drive.replace(kRoot, temporary, file, kRoot, "TARGET.DAT",
                                      ReplacedAttributes::kKeep) == kNoError;
  drive.close(file);
  if (!replaced) {
    drive.remove(kRoot, temporary);
  }
}

struct Sweep {
  windows_tests::TempFolder folder;
  WindowsHostFs windows;
  test_doubles::FaultInjectingHostFs faults{windows};
  int root = -1;
  std::unique_ptr<FolderDrive> drive;

  Sweep() {
    folder.write_file("TARGET.DAT", kOld);
    EXPECT_TRUE(faults.open_root(folder.root(), root));
    drive = std::make_unique<FolderDrive>(faults, root);
    faults.reset_counts();
  }
};

TEST(WindowsFaultSweep, AFailingHostCallLeavesTheOldTargetOrTheNewAndNoTemporary) {
  const test_support::SweepTally tally = test_support::sweep_every_call(
      "replacement on the Windows host", [](const test_doubles::FaultPlan& plan) {
        Sweep sweep;
        sweep.faults.fail(plan);
        replace_target(*sweep.drive);
        test_support::FaultedRun run;
        run.calls = sweep.faults.total_calls();
        run.fault_reached = sweep.faults.faults_injected() > 0;
        sweep.faults.clear_faults();
        const std::optional<std::string> target = sweep.folder.read_file("TARGET.DAT");
        if (!target.has_value()) {
          run.problems += "the target is gone; ";
        } else if (plan.call == 0 ? *target != kNew : (*target != kOld && *target != kNew)) {
          run.problems += "the target holds " + std::to_string(target->size()) + " bytes; ";
        }
        std::vector<HostEntry> entries;
        if (!sweep.windows.list_directory(sweep.root, "", entries) || entries.size() != 1) {
          run.problems += "a temporary is left; ";
        }
        return run;
      },
      {test_doubles::FaultPlan::Span::kOnce});
  EXPECT_GT(tally.calls, 3u);
}

}  // namespace
}  // namespace platform
