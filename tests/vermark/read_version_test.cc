#include "vermark/read_version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"
#include "tests/vermark/version_fixtures.h"

using test_doubles::FaultPlan;

namespace {

using test_support::DosOnDrive;
using test_support::TempDrive;
using vermark_test::version_file;

constexpr const char* kPath = "\\cvn\\cvver.ld4";

struct VersionCase {
  const char* name;
  std::string contents;
  int version;
};

TEST(ReadVersion, TakesOneOrTwoLeadingDigitsOfLineThree) {
  const std::string long_line1 = std::string(600, 'x') + "\r\n";
  const VersionCase cases[] = {
      {"decimal point", version_file("4.2"), 4},
      {"two digits", version_file("12"), 12},
      {"three digits", version_file("123"), 12},
      {"digit then letter", version_file("9x"), 9},
      {"zero", version_file("0"), 0},
      {"letter", version_file("V4"), 0},
      {"blank", version_file(" 4"), 0},
      {"empty line", version_file(""), 0},
      {"byte 1", version_file("\x01"), 1},
      {"byte 1 before a digit", version_file(std::string("\x01") + "5"), 1},
      {"byte 0x80 is no digit", version_file(std::string("\x80") + "4"), 0},
      {"digit, then byte 0x80", version_file("3\x80"), 3},
      {"line 3 without line end", "a\r\nb\r\n7", 7},
      {"lone line feeds", "a\nb\n42\n", 42},
      {"empty file", "", 0},
      {"two lines", "a\r\nb\r\n", 0},
      {"Ctrl-Z before line 3", std::string("a\r\nb\r\n\x1a") + "4\r\n", 0},
      {"600-character line 1 counts as two", long_line1 + "7\r\n8\r\n", 7},
      {"510 characters and the line feed are one line", std::string(510, 'x') + "\n7\n8\n", 8},
      {"511 characters and the line feed are two lines", std::string(511, 'x') + "\n7\n8\n", 7},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.write_file("CVN/CVVER.LD4", c.contents);
    DosOnDrive host(drive);
    EXPECT_EQ(vermark::read_version(host.dos(), kPath), c.version);
    EXPECT_EQ(host.dos().open_handle_count(), 0u);
    EXPECT_EQ(drive.read_file("CVN/CVVER.LD4"), std::optional<std::string>(c.contents));
  }
}

TEST(ReadVersion, MissingFileOrDirectoryIs99) {
  TempDrive drive;
  DosOnDrive host(drive);
  EXPECT_EQ(vermark::read_version(host.dos(), kPath), 99);
  drive.make_directory("CVN");
  EXPECT_EQ(vermark::read_version(host.dos(), kPath), 99);
  EXPECT_EQ(host.dos().open_handle_count(), 0u);
}

TEST(ReadVersion, PresentButUnopenableIs0) {
  TempDrive drive;
  drive.make_directory("CVN/CVVER.LD4");
  drive.write_file("CVN/OS2VER.LD4", version_file("5"));
  DosOnDrive host(drive);
  EXPECT_EQ(vermark::read_version(host.dos(), kPath), 0);

  host.faults().fail(test_doubles::FaultKind::kOpen, FaultPlan::once(1));
  EXPECT_EQ(vermark::read_version(host.dos(), "\\cvn\\os2ver.ld4"), 0);
  EXPECT_EQ(host.faults().faults_injected(), 1u);
  EXPECT_EQ(host.dos().open_handle_count(), 0u);
}

}  // namespace
