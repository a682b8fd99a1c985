// vermark run as a program, on drives A: and C: laid out per case; the runs on drives go over
// every backend (folders, images of each FAT type, a folder C: beside a diskette image A:).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/drive_backend.h"
#include "tests/support/temp_drive.h"
#include "tests/vermark/version_fixtures.h"
#include "vermark/usage.h"

namespace {

using test_support::RunResult;
using test_support::TempDrive;
using vermark_test::version_file;

using Environment = std::vector<std::pair<std::string, std::string>>;

RunResult run_in(const TempDrive& c, Environment environment,
                 std::vector<std::string> arguments = {}) {
  test_support::RunOptions options;
  options.arguments = std::move(arguments);
  options.environment = std::move(environment);
  options.working_directory = c.root();
  return test_support::run_program(test_support::vermark_path(), options);
}

class VermarkOnDrives : public testing::TestWithParam<test_support::DriveBackend> {
 protected:
  void SetUp() override {
    if (!test_support::backend_usable(GetParam())) {
      GTEST_SKIP() << test_support::backend_unusable_reason(GetParam());
    }
  }

  RunResult run_vermark(const TempDrive& a, const TempDrive& c,
                        std::vector<std::string> arguments = {}) {
    test_support::RunOptions options;
    options.arguments = std::move(arguments);
    return test_support::run_on_backend(GetParam(), test_support::vermark_path(),
                                        {{'A', a.root()}, {'C', c.root()}}, options)
        .result;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, VermarkOnDrives,
                         testing::ValuesIn(test_support::kDisketteBackends),
                         test_support::backend_test_name);

const std::string kDiskette = "Corvane 5.0\r\nDiskette\r\n12\r\nmore\r\n";
const std::string kCopied = kDiskette + "\x1a";
const std::string kMarked = "Corvane 5.0\r\nDiskette\r\n42\r\nmore\r\n";

struct RunCase {
  const char* name;
  std::optional<std::string> installed;  // \cvn\cvver.ld4 before the run
  std::optional<std::string> os2;        // \cvn\os2ver.ld4
  std::optional<std::string> diskette;   // a:\cvver.ld4
  int exit_code;
  std::optional<std::string> result;  // \cvn\cvver.ld4 after the run
};

TEST_P(VermarkOnDrives, DecisionTable) {
  const std::string old3 = version_file("3");
  const std::string long_diskette = "a\r\nb\r\n12\r\n" + std::string(3000, 'z');
  const RunCase cases[] = {
      {"installed 0: nothing read or changed", version_file("V3"), version_file("5"), kDiskette, 0,
       version_file("V3")},
      {"installed has two lines", "a\r\nb\r\n", version_file("5"), kDiskette, 0, "a\r\nb\r\n"},
      {"os2 0", old3, version_file(" 5"), kDiskette, 0, old3},
      {"no diskette file", old3, version_file("5"), std::nullopt, 0, old3},
      {"empty diskette file", old3, version_file("5"), "", 0, old3},
      {"diskette file of a Ctrl-Z only", old3, version_file("5"), "\x1a", 0, old3},
      {"installed 4: marked", version_file("4.2"), version_file("7"), kDiskette, 1, kMarked},
      {"installed 4, no os2 file: marked", version_file("4"), std::nullopt, kDiskette, 1, kMarked},
      {"installed 2 beside os2 5: marked", version_file("2"), version_file("5"), kDiskette, 1,
       kMarked},
      {"installed 2 beside os2 4", version_file("2"), version_file("4"), kDiskette, 2, kCopied},
      {"installed 5 beside os2 2", version_file("5"), version_file("2"), kDiskette, 2, kCopied},
      {"installed 25 beside os2 5", version_file("25"), version_file("5"), kDiskette, 2, kCopied},
      {"installed 3, no os2 file", old3, std::nullopt, kDiskette, 2, kCopied},
      {"no installed file, os2 5: created", std::nullopt, version_file("5"), kDiskette, 2, kCopied},
      {"neither file", std::nullopt, std::nullopt, kDiskette, 2, kCopied},
      {"installed byte 1", version_file("\x01"), version_file("3"), kDiskette, 2, kCopied},
      {"two-line diskette file: marker as a third line", version_file("4"), std::nullopt,
       "a\r\nb\r\n", 1, "a\r\nb\r\n4"},
      {"line feeds become CR LF", old3, std::nullopt, "a\nb\n12\n", 2, "a\r\nb\r\n12\r\n\x1a"},
      {"a Ctrl-Z ends the diskette data", old3, std::nullopt,
       std::string("a\r\nb\r\n12\r\n\x1a") + "junk", 2, "a\r\nb\r\n12\r\n\x1a"},
      {"2,048 bytes after translation are copied", old3, std::nullopt, long_diskette, 2,
       "a\r\nb\r\n12\r\n" + std::string(2048 - 7, 'z') + "\x1a"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive a;
    TempDrive drive_c;
    drive_c.make_directory("cvn");
    std::vector<std::string> names;
    if (c.installed) {
      drive_c.write_file("cvn/cvver.ld4", *c.installed);
      names.push_back("cvver.ld4");
    } else if (c.result) {
      names.push_back("CVVER.LD4");
    }
    if (c.os2) {
      drive_c.write_file("cvn/os2ver.ld4", *c.os2);
      names.push_back("os2ver.ld4");
    }
    if (c.diskette) {
      a.write_file("cvver.ld4", *c.diskette);
    }
    const auto diskette_before = a.snapshot();

    const RunResult run = run_vermark(a, drive_c);

    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const std::string installed_name = c.installed ? "cvn/cvver.ld4" : "cvn/CVVER.LD4";
    EXPECT_EQ(drive_c.read_file(installed_name), c.result);
    EXPECT_EQ(drive_c.read_file("cvn/os2ver.ld4"), c.os2);
    // The host name is kept and no temporary file is left behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(drive_c.list("cvn"), names);
    EXPECT_EQ(a.snapshot(), diskette_before);
  }
}

TEST_P(VermarkOnDrives, CreatedFileIsANormalWritableFile) {
  TempDrive a;
  TempDrive c;
  a.write_file("CVVER.LD4", kDiskette);
  c.make_directory("CVN");
  ASSERT_EQ(run_vermark(a, c).exit_code, 2);
  EXPECT_EQ(c.read_file("CVN/CVVER.LD4"), kCopied);
  const auto stored = c.dos_attribute_value("CVN/CVVER.LD4");
  EXPECT_TRUE(!stored || *stored == "0x20") << stored.value_or("");
  const auto permissions = std::filesystem::status(c.host_path("CVN/CVVER.LD4")).permissions();
  EXPECT_NE(permissions & std::filesystem::perms::owner_write, std::filesystem::perms::none);
}

TEST_P(VermarkOnDrives, WithoutTheCvnDirectoryNothingIsCreated) {
  TempDrive a;
  TempDrive c;
  a.write_file("CVVER.LD4", kDiskette);
  EXPECT_EQ(run_vermark(a, c).exit_code, 0);
  EXPECT_EQ(c.list(), std::vector<std::string>{});
}

TEST(VermarkProgram, HelpFlagPrintsUsageAndTouchesNothing) {
  TempDrive a;
  TempDrive c;
  c.write_file("CVN/CVVER.LD4", version_file("4"));
  a.write_file("CVVER.LD4", kDiskette);
  const auto before = c.snapshot();
  for (const char* flag : {"--help", "-h", "/?"}) {
    SCOPED_TRACE(flag);
    // Help needs no drives: an unusable drive set-up does not matter.
    const RunResult run = run_in(c, {{"DOS_DRIVE_C", ""}}, {flag, "ignored"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, vermark::usage_text());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(c.snapshot(), before);
  }
}

TEST_P(VermarkOnDrives, ArgumentsOtherThanHelpAreIgnored) {
  TempDrive a;
  TempDrive c;
  c.write_file("CVN/CVVER.LD4", version_file("4"));
  a.write_file("CVVER.LD4", kDiskette);
  EXPECT_EQ(run_vermark(a, c, {"x", "--help"}).exit_code, 1);
  EXPECT_EQ(c.read_file("CVN/CVVER.LD4"), kMarked);
}

TEST(VermarkProgram, HostNotSetUpExits3AndChangesNothing) {
  TempDrive c;
  c.write_file("CVN/CVVER.LD4", version_file("4"));
  const auto before = c.snapshot();
  const RunResult run = run_in(c, {{"DOS_DRIVE_C", c.root()}, {"DOS_DRIVE_A", ""}});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err, "");
  EXPECT_EQ(c.snapshot(), before);
}

}  // namespace
