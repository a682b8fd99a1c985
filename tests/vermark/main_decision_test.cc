#include "vermark/main_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"
#include "tests/vermark/version_fixtures.h"

namespace {

using test_doubles::FaultKind;
using test_doubles::FaultPlan;
using test_support::DosOnDrive;
using test_support::TempDrive;
using vermark_test::version_file;

const std::string kDiskette = "Corvane 5.0\r\nDiskette\r\n12\r\n";

// A failed marker step leaves the new file installed as copied, and the run exits with 0.
TEST(MainDecision, FailedMarkerLeavesTheCopyAndExits0) {
  TempDrive a;
  TempDrive c;
  a.write_file("CVVER.LD4", kDiskette);
  c.write_file("CVN/CVVER.LD4", version_file("4"));
  std::size_t opens = 0;
  {
    DosOnDrive clean(c, "", {{"DOS_DRIVE_A", a.root()}});
    ASSERT_EQ(vermark::main_decision(clean.dos()), vermark::kExitMarked);
    opens = clean.faults().calls(FaultKind::kOpen);
  }
  c.write_file("CVN/CVVER.LD4", version_file("4"));
  DosOnDrive host(c, "", {{"DOS_DRIVE_A", a.root()}});
  // The marker's update open is the run's last open.
  host.faults().fail(FaultKind::kOpen, FaultPlan::once(opens));
  EXPECT_EQ(vermark::main_decision(host.dos()), vermark::kExitNotMarked);
  EXPECT_EQ(host.faults().faults_injected(), 1u);
  EXPECT_EQ(c.read_file("CVN/CVVER.LD4"), kDiskette + "\x1a");
  EXPECT_EQ(host.dos().open_handle_count(), 0u);
}

}  // namespace
