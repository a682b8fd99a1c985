// Making the process's drives from the environment and the working directory.
#include "platform/start/host_setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/posix_host_fs.h"
#include "platform/start/setup_diagnosis.h"
#include "tests/support/temp_drive.h"

namespace platform {
namespace {

using test_support::TempDrive;

struct HostOnDrives {
  PosixHostFs fs;
  std::unique_ptr<Dos> dos;
  std::string error;
  HostOnDrives(const Environment& environment, const std::string& working_directory) {
    dos = set_up_host(fs, environment, working_directory, error);
  }
};

TEST(HostSetup, WithoutDriveVariablesTheWorkingDirectoryIsDriveC) {
  TempDrive drive;
  drive.make_directory("WORK");
  HostOnDrives setup({{"PATH", "/bin"}}, drive.root());
  ASSERT_NE(setup.dos, nullptr) << setup.error;
  EXPECT_EQ(setup.dos->full_current_directory(), "C:\\");
  std::string path;
  EXPECT_FALSE(setup.dos->current_directory_of(4, path));
  EXPECT_EQ(setup.dos->last_error(), kInvalidDrive);
}

TEST(HostSetup, TheDeepestRootHoldingTheWorkingDirectoryIsTheCurrentDrive) {
  TempDrive drive;
  drive.make_directory("Inner/Work/sub");
  drive.make_directory("TOOLS/BIN");
  const Environment environment{
      {"DOS_DRIVE_C", drive.root()},
      {"DOS_DRIVE_E", drive.host_path("Inner")},
      {"DOS_CWD_C", "\\TOOLS\\BIN"},
      {"DOS_CWD_E", "\\NOT\\CHECKED"},  // ignored for the current drive
  };
  HostOnDrives setup(environment, drive.host_path("Inner/Work/sub"));
  ASSERT_NE(setup.dos, nullptr) << setup.error;
  EXPECT_EQ(setup.dos->current_drive(), 4);
  EXPECT_EQ(setup.dos->full_current_directory(), "E:\\WORK\\SUB");
  std::string path;
  ASSERT_TRUE(setup.dos->current_directory_of(3, path));
  EXPECT_EQ(path, "TOOLS\\BIN");

  // A relative root is taken against the working directory; a link to a root is fine.
  drive.make_symlink("via", drive.host_path("TOOLS"));
  HostOnDrives relative({{"DOS_DRIVE_C", "../.."}, {"DOS_DRIVE_D", "../../../via"}},
                        drive.host_path("Inner/Work/sub"));
  ASSERT_NE(relative.dos, nullptr) << relative.error;
  EXPECT_EQ(relative.dos->full_current_directory(), "C:\\WORK\\SUB");
  std::uint8_t attributes = 0;
  ASSERT_TRUE(relative.dos->get_attributes("D:\\BIN", attributes));
  EXPECT_EQ(attributes, attribute::kDirectory);
}

// DOS_CURRENT_DRIVE names the current drive outright: the working directory plays no part,
// and the drive starts at its root or at its own DOS_CWD_.
TEST(HostSetup, DosCurrentDriveNamesTheCurrentDriveOutright) {
  TempDrive c;
  TempDrive d;
  d.make_directory("TOOLS");
  TempDrive elsewhere;  // on no drive
  struct Case {
    Environment environment;
    std::string current;
  };
  const Case cases[] = {
      {{{"DOS_DRIVE_C", c.root()}, {"DOS_DRIVE_D", d.root()}, {"DOS_CURRENT_DRIVE", "D"}}, "D:\\"},
      {{{"DOS_DRIVE_C", c.root()}, {"DOS_DRIVE_D", d.root()}, {"DOS_CURRENT_DRIVE", "d:"}}, "D:\\"},
      {{{"DOS_DRIVE_D", d.root()}, {"DOS_CURRENT_DRIVE", "D:"}, {"DOS_CWD_D", "\\TOOLS"}},
       "D:\\TOOLS"},
  };
  for (const Case& k : cases) {
    HostOnDrives setup(k.environment, elsewhere.root());
    ASSERT_NE(setup.dos, nullptr) << setup.error;
    EXPECT_EQ(setup.dos->current_drive(), 3);
    EXPECT_EQ(setup.dos->full_current_directory(), k.current);
  }
  // The current drive's DOS_CWD_ is checked when the drive is named.
  HostOnDrives wrong({{"DOS_DRIVE_D", d.root()}, {"DOS_CURRENT_DRIVE", "D"}, {"DOS_CWD_D", "\\NO"}},
                     elsewhere.root());
  EXPECT_EQ(wrong.dos, nullptr);
  EXPECT_EQ(wrong.error, "DOS_CWD_D: \\NO is not a directory on drive D:");
}

TEST(HostSetup, AHostThatIsNotSetUpGetsOneLineNamingTheProblem) {
  TempDrive drive;
  drive.make_directory("WORK");
  drive.make_directory("LongDirectoryName");
  drive.make_directory("REAL");
  drive.make_symlink("LINKED", drive.host_path("REAL"));
  TempDrive elsewhere;
  struct Case {
    Environment environment;
    std::string working_directory;
    std::string error;
  };
  const Case cases[] = {
      {{{"DOS_DRIVE_C", ""}}, drive.root(), "DOS_DRIVE_C is empty"},
      {{{"DOS_DRIVE_C", drive.root()}},
       elsewhere.root(),
       "working directory " + elsewhere.root() +
           " is on no drive: the only drive is C: (DOS_DRIVE_C=" + drive.root() + ")"},
      {{{"DOS_DRIVE_C", drive.root()}},
       drive.host_path("LongDirectoryName"),
       "working directory " + drive.host_path("LongDirectoryName") +
           ": \"LongDirectoryName\" is not a DOS directory name"},
      {{{"DOS_DRIVE_C", drive.root()}, {"DOS_CWD_D", "\\"}},
       drive.root(),
       "DOS_CWD_D: drive D: does not exist (DOS_DRIVE_D is not set)"},
      {{{"DOS_DRIVE_C", drive.root()},
        {"DOS_DRIVE_D", drive.host_path("NONE")},
        {"DOS_CWD_D", "\\"}},
       drive.root(),
       "DOS_CWD_D: drive D: is not ready (DOS_DRIVE_D=" + drive.host_path("NONE") +
           ": no such directory)"},
      {{{"DOS_DRIVE_C", drive.root()}, {"DOS_DRIVE_D", drive.root()}, {"DOS_CWD_D", "\\NOPE"}},
       drive.host_path("WORK"),
       "DOS_CWD_D: \\NOPE is not a directory on drive D:"},
      {{{"DOS_DRIVE_C", drive.root()}, {"DOS_DRIVE_D", drive.root()}, {"DOS_CWD_D", "C:\\WORK"}},
       drive.host_path("WORK"),
       "DOS_CWD_D: C:\\WORK names another drive"},
      {{{"DOS_DRIVE_C", drive.root()},
        {"DOS_DRIVE_D", drive.root()},
        {"DOS_CWD_D", "\\LongDirectoryName"}},
       drive.root(),
       "DOS_CWD_D: \\LongDirectoryName: \"LongDirectoryName\" is not an 8.3 name"},
      {{{"DOS_DRIVE_C", drive.root()},
        {"DOS_DRIVE_D", drive.root()},
        {"DOS_CWD_D", "D:\\WORK\\..\\TOOLONGNAME"}},
       drive.root(),
       "DOS_CWD_D: D:\\WORK\\..\\TOOLONGNAME: \"TOOLONGNAME\" is not an 8.3 name"},
      // Names almost ours are refused, so that the drive they meant is not silently left out.
      {{{"DOS_DRIVE_c", drive.root()}},
       drive.root(),
       "DOS_DRIVE_c: no such variable (DOS_DRIVE_C is meant?)"},
      {{{"dos_drive_c", drive.root()}, {"DOS_CURRENT_DRIVE", "C"}},
       drive.root(),
       "dos_drive_c: no such variable (DOS_DRIVE_C is meant?)"},
      {{{"DOS_DRIVE_C", drive.root()}, {"DOS_DRVE_D", drive.root()}},
       drive.root(),
       "DOS_DRVE_D: no such variable (DOS_DRIVE_D is meant?)"},
      {{{"DOS_DRIVE_CC", drive.root()}},
       drive.root(),
       "DOS_DRIVE_CC: not a drive variable (DOS_DRIVE_A to DOS_DRIVE_Z)"},
      {{{"DOS_DRIVE_C", drive.root()}, {"DOS_CURRENT_DRIVE", ""}},
       drive.root(),
       "DOS_CURRENT_DRIVE is empty"},
      {{{"DOS_DRIVE_C", drive.root()}, {"DOS_CURRENT_DRIVE", "CC"}},
       drive.root(),
       "DOS_CURRENT_DRIVE: CC is not a drive letter (A to Z)"},
      {{{"DOS_DRIVE_C", drive.root()}, {"DOS_CURRENT_DRIVE", "E:"}},
       drive.root(),
       "DOS_CURRENT_DRIVE: drive E: does not exist (DOS_DRIVE_E is not set)"},
      {{{"DOS_DRIVE_C", drive.root()},
        {"DOS_DRIVE_D", drive.host_path("NONE")},
        {"DOS_CURRENT_DRIVE", "D"}},
       elsewhere.root(),
       "DOS_CURRENT_DRIVE: drive D: is not ready (DOS_DRIVE_D=" + drive.host_path("NONE") +
           ": no such directory)"},
  };
  for (const Case& c : cases) {
    HostOnDrives setup(c.environment, c.working_directory);
    EXPECT_EQ(setup.dos, nullptr) << c.error;
    EXPECT_EQ(setup.error, c.error);
    EXPECT_EQ(setup.error.find('\n'), std::string::npos);
  }
}

TEST(HostSetup, ANameOneEditFromOneOfOursMeansThatOne) {
  struct Case {
    const char* name;
    std::optional<std::string> meant;
  };
  const Case cases[] = {
      {"DOS_DRIVE_C", std::nullopt},  // ours
      {"DOS_TRACE", std::nullopt},
      {"PATH", std::nullopt},
      {"DOS_TRACE_FILE", std::nullopt},  // more than one edit
      {"DOS_DRIVE_1", std::nullopt},     // our prefix: its letter is checked on its own
      {"dos_drive_c", "DOS_DRIVE_C"},
      {"Dos_Cwd_D", "DOS_CWD_D"},
      {"DOS_DRVE_C", "DOS_DRIVE_C"},    // dropped
      {"DOS_DRIVEX_C", "DOS_DRIVE_C"},  // added
      {"DOS_DRIVEC", "DOS_DRIVE_C"},    // dropped separator
      {"DOS_DIRVE_C", "DOS_DRIVE_C"},   // swapped neighbours
      {"DOS_CDW_E", "DOS_CWD_E"},
      {"DOS_PARTITON_C", "DOS_PARTITION_C"},
      {"DOS_CURENT_DRIVE", "DOS_CURRENT_DRIVE"},
      {"dos_current_drive", "DOS_CURRENT_DRIVE"},
      {"DOS_TRACEE", "DOS_TRACE"},
      {"DOS_TRACF", "DOS_TRACE"},  // changed
      {"XDOS_TRACE", "DOS_TRACE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meant_variable(c.name), c.meant) << c.name;
  }
}

// As a new user would get it wrong: the line says which variable's value is at fault and why.
TEST(HostSetup, AWorkingDirectoryOnNoDriveIsExplainedByTheVariables) {
  TempDrive drive;
  drive.make_directory("pc/c");
  drive.make_directory("floppy");
  drive.write_file("c.txt", "");  // an image without a medium
  const std::string working = drive.host_path("pc/c");
  struct Case {
    Environment environment;
    std::string cause;
  };
  const Case cases[] = {
      {{{"DOS_DRIVE_C", drive.host_path("pc/cc")}},
       "DOS_DRIVE_C=" + drive.host_path("pc/cc") + ": no such directory, so drive C: is not ready"},
      {{{"DOS_DRIVE_C", drive.host_path("c.txt")}},
       "DOS_DRIVE_C=" + drive.host_path("c.txt") + ": not a directory, so drive C: is not ready"},
      {{{"DOS_DRIVE_A", drive.host_path("floppy")}},
       "the only drive is A: (DOS_DRIVE_A=" + drive.host_path("floppy") +
           "); DOS_DRIVE_C is not set"},
  };
  for (const Case& c : cases) {
    HostOnDrives setup(c.environment, working);
    EXPECT_EQ(setup.dos, nullptr);
    EXPECT_EQ(setup.error, "working directory " + working + " is on no drive: " + c.cause);
  }
}

TEST(HostSetup, ARootTheUserMayNotReadIsNamedAsSuch) {
  if (test_support::running_as_root()) {
    GTEST_SKIP() << "root may read any directory";
  }
  TempDrive drive;
  drive.make_directory("c");
  drive.set_mode("c", 0311);  // may be entered, not read
  HostOnDrives setup({{"DOS_DRIVE_C", drive.host_path("c")}}, drive.host_path("c"));
  drive.set_mode("c", 0755);
  EXPECT_EQ(setup.dos, nullptr);
  EXPECT_EQ(setup.error, "working directory " + drive.host_path("c") +
                             " is on no drive: DOS_DRIVE_C=" + drive.host_path("c") +
                             ": no permission, so drive C: is not ready");
}

TEST(HostSetup, NotReadyDrivesExistButFailEveryOperation) {
  TempDrive drive;
  drive.write_file("IMAGE.IMG", "");
  HostOnDrives setup({{"DOS_DRIVE_C", drive.root()},
                      {"DOS_DRIVE_A", drive.host_path("IMAGE.IMG")},
                      {"DOS_DRIVE_B", drive.host_path("MISSING")}},
                     drive.root());
  ASSERT_NE(setup.dos, nullptr) << setup.error;
  Dos& dos = *setup.dos;
  for (const char* path : {"A:\\CVVER.LD4", "b:x"}) {
    std::uint8_t attributes = 0;
    EXPECT_FALSE(dos.get_attributes(path, attributes));
    EXPECT_EQ(dos.last_error(), kDriveNotReady) << path;
    FileHandle handle = -1;
    EXPECT_FALSE(dos.open(path, Access::kRead, Share::kCompatibility, handle));
    EXPECT_EQ(dos.last_error(), kDriveNotReady) << path;
  }
  std::string path;
  EXPECT_FALSE(dos.current_directory_of(1, path));
  EXPECT_EQ(dos.last_error(), kDriveNotReady);
}

}  // namespace
}  // namespace platform
