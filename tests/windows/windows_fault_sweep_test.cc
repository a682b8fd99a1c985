// A replacement on a folder drive over the Windows backend, with each host call in turn made to
// fail: the target is then the old file or the complete new one, and no temporary is left.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/folder/folder_drive.h"
#include "platform/windows/windows_host_fs.h"
#include "testing/fault_injecting_host_fs.h"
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
  FaultInjectingHostFs faults{windows};
  int root = -1;
  std::unique_ptr<FolderDrive> drive;

  Sweep() {
    folder.write_file("TARGET.DAT", kOld);
    EXPECT_TRUE(faults.open_root(folder.root(), root));
    drive = std::make_unique<FolderDrive>(faults, root);
    faults.reset_counts();
  }
};

std::size_t calls_of_a_replacement() {
  Sweep sweep;
  replace_target(*sweep.drive);
  EXPECT_EQ(sweep.folder.read_file("TARGET.DAT"), kNew);
  return sweep.faults.total_calls();
}

TEST(WindowsFaultSweep, AFailingHostCallLeavesTheOldTargetOrTheNewAndNoTemporary) {
  const std::size_t calls = calls_of_a_replacement();
  ASSERT_GT(calls, 3u);
  for (std::size_t n = 1; n <= calls; ++n) {
    Sweep sweep;
    sweep.faults.fail_any_call(n);
    replace_target(*sweep.drive);
    EXPECT_EQ(sweep.faults.faults_injected(), 1u) << "call " << n << " was never made";
    const std::optional<std::string> target = sweep.folder.read_file("TARGET.DAT");
    ASSERT_TRUE(target.has_value()) << "call " << n;
    EXPECT_TRUE(*target == kOld || *target == kNew) << "call " << n << ": " << target->size()
                                                    << " bytes";
    sweep.faults.clear_faults();
    std::vector<HostEntry> entries;
    ASSERT_TRUE(sweep.windows.list_directory(sweep.root, "", entries));
    EXPECT_EQ(entries.size(), 1u) << "call " << n << ": a temporary is left";
  }
}

}  // namespace
}  // namespace platform
