#include "vermark/copy_version_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/fault_sweep_driver.h"
#include "tests/support/temp_drive.h"
#include "tests/vermark/version_fixtures.h"
#include "vermark/installed_file_hold.h"

namespace {

using test_doubles::FaultKind;
using test_doubles::FaultPlan;
using test_support::DosOnDrive;
using test_support::TempDrive;
using vermark_test::version_file;

const std::string kOld = version_file("3");
const std::string kDiskette = "Corvane 5.0\r\nDiskette\r\n12\r\n";
const std::string kNew = kDiskette + "\x1a";

// Drive A: with the diskette file, C: with the installed one under a lower-case host name.
struct Drives {
  TempDrive a;
  TempDrive c;
  std::unique_ptr<DosOnDrive> host;

  explicit Drives(bool with_installed = true) {
    a.write_file("cvver.ld4", kDiskette);
    c.make_directory("cvn");
    if (with_installed) {
      c.write_file("cvn/cvver.ld4", kOld);
    }
    host = std::make_unique<DosOnDrive>(
        c, "", std::vector<std::pair<std::string, std::string>>{{"DOS_DRIVE_A", a.root()}});
  }
  platform::Dos& dos() { return host->dos(); }
  // The installed file held first, as vermark holds it before it reads the version.
  bool copy() {
    const vermark::InstalledFileHold hold(dos());
    return vermark::copy_version_file(dos(), hold);
  }
  test_doubles::FaultInjectingHostFs& faults() { return host->faults(); }
};

constexpr FaultKind kCopyFaults[] = {FaultKind::kOpen, FaultKind::kRead,    FaultKind::kWrite,
                                     FaultKind::kSeek, FaultKind::kClose,   FaultKind::kRename,
                                     FaultKind::kSync, FaultKind::kTruncate};

// Every host call of a copy failed in turn, alone and together with all later ones of its
// kind: the installed file is then either the old one or the complete new one, as the result
// says, and nothing is left open or behind.
TEST(CopyVersionFile, AnyFailedCallLeavesTheOldFile) {
  std::size_t failures = 0;
  for (const FaultKind kind : kCopyFaults) {
    Drives clean;
    ASSERT_TRUE(clean.copy());
    if (clean.faults().calls(kind) == 0) {
      continue;  // a copy makes no call of this kind
    }
    const auto copy = [&](const FaultPlan& plan) {
      Drives drives;
      drives.faults().fail(kind, plan);
      const bool copied = drives.copy();
      EXPECT_EQ(drives.c.read_file("cvn/cvver.ld4"), copied ? kNew : kOld);
      EXPECT_EQ(drives.c.list("cvn"), std::vector<std::string>{"cvver.ld4"});
      failures += copied || plan.call == 0 ? 0 : 1;
      return test_support::FaultedRun{drives.faults().calls(kind),
                                      drives.faults().faults_injected() != 0,
                                      drives.dos().open_handle_count(), "", ""};
    };
    test_support::sweep_every_call("copy, kind " + std::to_string(static_cast<int>(kind)), copy);
  }
  EXPECT_GT(failures, 0u);
}

TEST(CopyVersionFile, UnreadableDisketteLeavesInstalledFileUnchanged) {
  Drives drives;
  drives.faults().fail(FaultKind::kRead, FaultPlan::from(1));
  EXPECT_FALSE(drives.copy());
  EXPECT_EQ(drives.c.read_file("cvn/cvver.ld4"), kOld);
  EXPECT_EQ(drives.faults().calls(FaultKind::kWrite), 0u);
}

TEST(CopyVersionFile, KeepsHostNameAndAttributes) {
  Drives drives;
  if (!drives.c.set_dos_attributes("cvn/cvver.ld4", 0x22)) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  ASSERT_TRUE(drives.copy());
  EXPECT_EQ(drives.c.read_file("cvn/cvver.ld4"), kNew);
  std::uint8_t attributes = 0;
  ASSERT_TRUE(drives.dos().get_attributes("\\cvn\\cvver.ld4", attributes));
  EXPECT_EQ(attributes, 0x22);
}

TEST(CopyVersionFile, CreatesAMissingFileWithTheArchiveBit) {
  Drives drives(/*with_installed=*/false);
  ASSERT_TRUE(drives.copy());
  EXPECT_EQ(drives.c.read_file("cvn/CVVER.LD4"), kNew);
  std::uint8_t attributes = 0;
  ASSERT_TRUE(drives.dos().get_attributes("\\cvn\\cvver.ld4", attributes));
  EXPECT_EQ(attributes, platform::attribute::kArchive);
}

TEST(CopyVersionFile, ReadOnlyInstalledFileIsNotReplaced) {
  Drives drives;
  drives.c.set_mode("cvn/cvver.ld4", 0444);
  EXPECT_FALSE(drives.copy());
  EXPECT_EQ(drives.c.read_file("cvn/cvver.ld4"), kOld);
  EXPECT_EQ(drives.c.list("cvn"), std::vector<std::string>{"cvver.ld4"});
}

TEST(CopyVersionFile, InstalledFileHeldDenyingWriteIsNotReplaced) {
  Drives drives;
  DosOnDrive other(drives.c);
  platform::FileHandle held = -1;
  ASSERT_TRUE(other.dos().open("\\cvn\\cvver.ld4", platform::Access::kRead,
                               platform::Share::kDenyWrite, held));
  EXPECT_FALSE(drives.copy());
  EXPECT_EQ(drives.c.read_file("cvn/cvver.ld4"), kOld);
  EXPECT_EQ(drives.c.list("cvn"), std::vector<std::string>{"cvver.ld4"});
  other.dos().close(held);
}

}  // namespace
