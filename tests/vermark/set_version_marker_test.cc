#include "vermark/set_version_marker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

using test_doubles::FaultPlan;

namespace {

using test_support::DosOnDrive;
using test_support::TempDrive;

constexpr const char* kPath = "\\cvn\\cvver.ld4";

struct MarkerCase {
  const char* name;
  std::string before;
  bool marked;
  std::string after;
};

TEST(SetVersionMarker, OverwritesTheFirstCharacterOfLineThree) {
  const std::string long_line = std::string(600, 'x') + "\r\n";
  const MarkerCase cases[] = {
      {"copied file", "a\r\nb\r\n12\r\n\x1a", true, "a\r\nb\r\n42\r\n"},
      {"no final Ctrl-Z", "a\r\nb\r\n12\r\n", true, "a\r\nb\r\n42\r\n"},
      {"two lines: appended", "a\r\nb\r\n\x1a", true, "a\r\nb\r\n4"},
      {"a long line counts as two", long_line + "b\r\nc\r\n", true, long_line + "4\r\nc\r\n"},
      // The update open has dropped the Ctrl-Z before the line reads fail.
      {"one line", "a\r\n\x1a", false, "a\r\n"},
      {"empty", "", false, ""},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.write_file("CVN/CVVER.LD4", c.before);
    DosOnDrive host(drive);
    EXPECT_EQ(vermark::set_version_marker(host.dos(), kPath, '4'), c.marked);
    EXPECT_EQ(drive.read_file("CVN/CVVER.LD4"), std::optional<std::string>(c.after));
    EXPECT_EQ(host.dos().open_handle_count(), 0u);
  }
}

TEST(SetVersionMarker, MissingFileFails) {
  TempDrive drive;
  drive.make_directory("CVN");
  DosOnDrive host(drive);
  EXPECT_FALSE(vermark::set_version_marker(host.dos(), kPath, '4'));
  EXPECT_EQ(drive.list("CVN"), std::vector<std::string>{});
}

TEST(SetVersionMarker, FailedWriteIsReportedAndClosesTheFile) {
  TempDrive drive;
  drive.write_file("CVN/CVVER.LD4", "a\r\nb\r\n12\r\n");
  DosOnDrive host(drive);
  host.faults().fail(test_doubles::FaultKind::kWrite, FaultPlan::from(1));
  EXPECT_FALSE(vermark::set_version_marker(host.dos(), kPath, '4'));
  EXPECT_EQ(drive.read_file("CVN/CVVER.LD4"), std::optional<std::string>("a\r\nb\r\n12\r\n"));
  EXPECT_EQ(host.dos().open_handle_count(), 0u);
}

}  // namespace
