// The built programs on drives that fight back: links out of the drive and in loops, pipes and
// devices under the add-on's names, directories that cannot be read, names from 0x80 up, very
// wide and very deep trees, and a tree that changes while unvxplex waits for an answer. In
// every case the program ends by itself, follows no link, touches nothing outside its drives,
// and reports what it reports on an ordinary drive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/dialog.h"
#include "tests/support/retire_fixtures.h"
#include "tests/support/temp_drive.h"

namespace {

using namespace test_support;

constexpr unsigned kTimeoutSeconds = 120;

std::string report(std::string_view directory) {
  return "\r\nVelloplex files found in " + std::string(directory) + "\r\n";
}
const std::string kObjectListQuestion = "\r\n    Convert object list (Y/N)? ";
const std::string kPrinterQuestion = "\r\n    Convert printer drivers (Y/N)? ";
const std::string kDeleteQuestion = "\r\n    Delete program files (Y/N)? ";
const std::string kDeleted = "    Deleting... Done.\r\n";
const std::string kConverted = "    Converting... Done.\r\n";

// Drive C: and drive A: side by side, and a directory outside both that links point into.
class HostileDrive {
 public:
  HostileDrive() {
    base_.make_directory("c");
    base_.make_directory("floppy");
    outside_.write_file("VICTIM", "outside the drive");
    outside_.write_file("VXPLEX.LOD", "an add-on outside the drive");
    outside_.write_file("VX01.LOD", "a program file outside the drive");
    outside_.write_file("CVN/VXSTRTLT.LD4", start_list({start_record_titled("Outside")}));
    outside_.write_file("SYBASRW.LD4", "outside master");
    outside_before_ = outside_.snapshot();
  }

  const TempDrive& base() const { return base_; }
  std::string c(std::string_view relative) const { return "c/" + std::string(relative); }
  std::string outside(std::string_view relative = "") const { return outside_.host_path(relative); }
  void write(std::string_view relative, std::string_view data) const {
    base_.write_file(c(relative), data);
  }
  void directory(std::string_view relative) const { base_.make_directory(c(relative)); }
  bool exists(std::string_view relative) const { return base_.exists(c(relative)); }
  std::optional<Bytes> read(std::string_view relative) const {
    return base_.read_file(c(relative));
  }

  RunOptions options(std::vector<std::string> arguments, std::string input = "") const {
    RunOptions run;
    run.arguments = std::move(arguments);
    run.environment = {{"DOS_DRIVE_C", base_.host_path("c")},
                       {"DOS_DRIVE_A", base_.host_path("floppy")}};
    run.working_directory = base_.host_path("c");
    run.input = std::move(input);
    run.timeout_seconds = kTimeoutSeconds;
    return run;
  }
  RunResult run(const std::string& program, std::vector<std::string> arguments,
                std::string input = "") const {
    return run_program(program, options(std::move(arguments), std::move(input)));
  }

  void expect_outside_untouched() const {
    EXPECT_EQ(outside_.snapshot(), outside_before_);
    EXPECT_EQ(outside_.list(),
              (std::vector<std::string>{"CVN", "SYBASRW.LD4", "VICTIM", "VX01.LOD", "VXPLEX.LOD"}));
  }

 private:
  TempDrive base_;
  TempDrive outside_;
  std::vector<std::pair<std::string, Bytes>> outside_before_;
};

void expect_ended_by_itself(const RunResult& result) {
  EXPECT_EQ(result.signal, 0) << "ended by a signal (or killed after the time limit)";
  EXPECT_EQ(result.err, "");
}

TEST(HostileDrive, UnvxplexFollowsNoLinkOutOfTheDriveOrRoundALoop) {
  HostileDrive drive;
  drive.write("CVN/VXSTRTLT.LD4", start_list({start_record_titled("Accounts")}));
  drive.write("VP/VXPLEX.LOD", "program");
  drive.write("VP/VX02.LOD", "program");
  drive.base().make_symlink(drive.c("VP/VX01.LOD"), drive.outside("VX01.LOD"));
  drive.base().make_symlink(drive.c("ROOT"), "/");
  drive.base().make_symlink(drive.c("OUT"), drive.outside());
  drive.base().make_symlink(drive.c("LOOP"), "LOOP");
  drive.base().make_symlink(drive.c("A/B"), "../A");
  drive.base().make_symlink(drive.c("A/UP"), "..");

  const RunResult result = drive.run(unvxplex_path(), {"C:\\"}, "y\n");
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, report("C:\\VP") + kDeleteQuestion + kDeleted);
  EXPECT_FALSE(drive.exists("VP/VXPLEX.LOD"));
  EXPECT_FALSE(drive.exists("VP/VX02.LOD"));
  EXPECT_TRUE(drive.exists("VP/VX01.LOD")) << "a link named like a program file was removed";
  for (const char* link : {"ROOT", "OUT", "LOOP", "A/B", "A/UP"}) {
    EXPECT_TRUE(drive.exists(link)) << link;
  }
  drive.expect_outside_untouched();
}

TEST(HostileDrive, UnvxplexWritesNoSystemFileThroughALink) {
  HostileDrive drive;
  drive.write("VP/VXOLIST.LOD", object_entry("Budget", "WP", "", "WPX"));
  drive.write("VP/VXTBLA.LOD", type_a_table(1));
  drive.base().make_symlink(drive.c("OUT"), drive.outside());
  drive.base().make_symlink(drive.c("CVN"), drive.outside("CVN"));

  // The argument names the system's directory through a link, then the system directory
  // itself is a link: either way the start list cannot be reached, so the merge fails.
  for (const char* argument : {"C:\\OUT", "C:\\"}) {
    const RunResult result = drive.run(unvxplex_path(), {argument}, "y\n");
    expect_ended_by_itself(result);
    EXPECT_EQ(result.exit_code, 1) << argument;
    EXPECT_EQ(result.out, report("C:\\VP") + kObjectListQuestion + "    Converting... ")
        << argument;
  }
  // The printer table file is reached through the same link: error 2 ends the run.
  const RunResult printers = drive.run(unvxplex_path(), {"C:\\"}, "n\ny\n");
  expect_ended_by_itself(printers);
  EXPECT_EQ(printers.exit_code, 2);
  drive.expect_outside_untouched();
}

TEST(HostileDrive, UnvxplexCreatesNoFileUnderANameThatALinkHolds) {
  HostileDrive drive;
  const Bytes start = start_list({start_record_titled("Accounts")});
  drive.write("CVN/VXSTRTLT.LD4", start);
  drive.write("VP/VXOLIST.LOD", object_entry("Budget", "WP", "", "WPX"));
  drive.base().make_symlink(drive.c("CVN/VXSTRTLT.TMP"), drive.outside("VICTIM"));

  const RunResult result = drive.run(unvxplex_path(), {"C:\\"}, "y\n");
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(drive.read("CVN/VXSTRTLT.LD4"), start);
  EXPECT_TRUE(drive.exists("CVN/VXSTRTLT.TMP"));
  drive.expect_outside_untouched();
}

TEST(HostileDrive, PipesAndDevicesUnderAddOnNamesAreNeitherSeenNorOpened) {
  HostileDrive drive;
  drive.base().make_fifo(drive.c("ONLYPIPE/VXPLEX.LOD"));
  drive.write("VP/VXPLEX.LOD", "program");
  drive.base().make_fifo(drive.c("VP/VXOLIST.LOD"));
  drive.base().make_fifo(drive.c("VP/VX01.LOD"));
  const bool devices = running_as_root();
  if (devices) {
    // A character device like /dev/zero, which would never end a read.
    ASSERT_EQ(::mknod(drive.base().host_path(drive.c("VP/VXTBLA.LOD")).c_str(), S_IFCHR | 0644,
                      makedev(1, 5)),
              0);
  }

  const RunResult result = drive.run(unvxplex_path(), {"C:\\"}, "y\n");
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  // Neither the object list nor the printer tables are there for DOS: only the deletion asks.
  EXPECT_EQ(result.out, report("C:\\VP") + kDeleteQuestion + kDeleted);
  EXPECT_FALSE(drive.exists("VP/VXPLEX.LOD"));
  EXPECT_TRUE(drive.exists("VP/VX01.LOD"));
  EXPECT_TRUE(drive.exists("VP/VXOLIST.LOD"));
  EXPECT_TRUE(drive.exists("ONLYPIPE/VXPLEX.LOD"));
  if (devices) {
    EXPECT_TRUE(drive.exists("VP/VXTBLA.LOD"));
  }
}

TEST(HostileDrive, VermarkAndCvnsyncPassPipesAndLinksOver) {
  HostileDrive drive;
  const std::string installed = "Corvane\r\nSystem\r\n4.2\r\n";
  drive.write("CVN/CVVER.LD4", installed);
  drive.write("CVN/OS2VER.LD4", "Corvane\r\nOS/2\r\n5\r\n");
  drive.base().make_fifo("floppy/CVVER.LD4");
  // A diskette file that is a pipe cannot be read: nothing is installed.
  RunResult result = drive.run(vermark_path(), {});
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(drive.read("CVN/CVVER.LD4"), installed);

  // A diskette file that links out of the drive is not there either.
  drive.base().remove("floppy/CVVER.LD4");
  drive.base().make_symlink("floppy/CVVER.LD4", drive.outside("VICTIM"));
  result = drive.run(vermark_path(), {});
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(drive.read("CVN/CVVER.LD4"), installed);

  // An installed version file that is a link is never written through.
  drive.base().remove("floppy/CVVER.LD4");
  drive.base().write_file("floppy/CVVER.LD4", "Corvane\r\nSystem\r\n4.5\r\n");
  drive.base().remove(drive.c("CVN/CVVER.LD4"));
  drive.base().make_symlink(drive.c("CVN/CVVER.LD4"), drive.outside("VICTIM"));
  result = drive.run(vermark_path(), {});
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(drive.exists("CVN/CVVER.LD4"));

  // cvnsync: a target that is a pipe or a link is passed over; a real one is copied.
  drive.write("CVN/SYBASRW.LD4", "master");
  drive.base().make_fifo(drive.c("C1CVN/SYBASRW.LD4"));
  drive.directory("C2CVN");
  drive.base().make_symlink(drive.c("C2CVN/SYBASRW.LD4"), drive.outside("SYBASRW.LD4"));
  drive.write("C3CVN/SYBASRW.LD4", "old copy");
  drive.base().make_symlink(drive.c("C4CVN"), drive.outside());
  result = drive.run(cvnsync_path(), {});
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(drive.read("C3CVN/SYBASRW.LD4"), "master");

  // A master that is a pipe is missing: the first target to copy fails.
  drive.base().remove(drive.c("CVN/SYBASRW.LD4"));
  drive.base().make_fifo(drive.c("CVN/SYBASRW.LD4"));
  result = drive.run(cvnsync_path(), {});
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(drive.read("C3CVN/SYBASRW.LD4"), "master");
  drive.expect_outside_untouched();
}

TEST(HostileDrive, DirectoriesWithoutPermissionArePassedOver) {
  if (running_as_root()) {
    GTEST_SKIP() << "permissions do not bind root; run as an ordinary user";
  }
  HostileDrive drive;
  drive.write("CVN/VXSTRTLT.LD4", start_list({start_record_titled("Accounts")}));
  drive.write("LOCKED/VXPLEX.LOD", "program");
  drive.write("LOCKED/VP/VXPLEX.LOD", "program");
  drive.write("NOREAD/VXPLEX.LOD", "program");
  drive.write("NOREAD/VP/VXPLEX.LOD", "program");
  drive.write("NOSEARCH/VXPLEX.LOD", "program");
  drive.write("ZVP/VXPLEX.LOD", "program");
  drive.base().set_mode(drive.c("LOCKED"), 0);
  drive.base().set_mode(drive.c("NOREAD"), 0311);
  drive.base().set_mode(drive.c("NOSEARCH"), 0644);

  RunResult result = drive.run(unvxplex_path(), {"C:\\"}, "y\n");
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, report("C:\\ZVP") + kDeleteQuestion + kDeleted);
  EXPECT_FALSE(drive.exists("ZVP/VXPLEX.LOD"));

  // cvnsync copies into the working directory it can reach; one it cannot look into is a
  // failed copy, not a missing target: the run ends with code 1, the copy before it stays.
  drive.write("CVN/SYBASRW.LD4", "master");
  drive.write("C1CVN/SYBASRW.LD4", "old");
  drive.write("C2CVN/SYBASRW.LD4", "old");
  drive.base().set_mode(drive.c("C2CVN"), 0);
  result = drive.run(cvnsync_path(), {});
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(drive.read("C1CVN/SYBASRW.LD4"), "master");

  // vermark cannot look into a locked \CVN: its version files are unreadable, nothing changes.
  drive.write("CVN/CVVER.LD4", "Corvane\r\nSystem\r\n2\r\n");
  drive.base().write_file("floppy/CVVER.LD4", "Corvane\r\nSystem\r\n4.5\r\n");
  drive.base().set_mode(drive.c("CVN"), 0);
  result = drive.run(vermark_path(), {});
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  drive.base().set_mode(drive.c("CVN"), 0755);
  EXPECT_EQ(drive.read("CVN/CVVER.LD4"), "Corvane\r\nSystem\r\n2\r\n");
  drive.base().set_mode(drive.c("C2CVN"), 0755);
  drive.base().set_mode(drive.c("LOCKED"), 0755);
  drive.base().set_mode(drive.c("NOREAD"), 0755);
  drive.base().set_mode(drive.c("NOSEARCH"), 0755);
  EXPECT_EQ(drive.read("C2CVN/SYBASRW.LD4"), "old");
  EXPECT_TRUE(drive.exists("LOCKED/VXPLEX.LOD"));
  EXPECT_TRUE(drive.exists("NOREAD/VP/VXPLEX.LOD"));
  EXPECT_TRUE(drive.exists("NOSEARCH/VXPLEX.LOD"));
}

TEST(HostileDrive, NamesWithBytesFromEightyUpPassThroughByteForByte) {
  HostileDrive drive;
  const std::string name = "\xC4\xD6\x80\xFF";  // not UTF-8: DOS bytes of a code page
  drive.write("CVN/VXSTRTLT.LD4", start_list({start_record_titled("Accounts")}));
  drive.write("CVN/PDTABLES.LD4", printer_table_file({}));
  drive.write(name + "/VXOLIST.LOD", object_entry("Budget", "WP", "", "WPX"));
  drive.write(name + "/VXTBLA.LOD", type_a_table(3));
  drive.write(name + "/VXTBLB.LOD", type_b_table({Bytes("\x02\x1b\x40")}, 4));
  drive.write(name + "/VXPLEX.LOD", "program");
  drive.write(name + "/\x81\x82.LOD", "a stranger with high bytes");

  const RunResult result = drive.run(unvxplex_path(), {"C:\\"}, "y\ny\ny\n");
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  const std::string directory = "C:\\" + name;
  EXPECT_EQ(result.out, report(directory) + kObjectListQuestion + kConverted + kPrinterQuestion +
                            kConverted + kDeleteQuestion + kDeleted);
  const Bytes start = drive.read("CVN/VXSTRTLT.LD4").value_or("");
  ASSERT_EQ(start.size(), kStartListHeaderSize + 2 * kStartRecordSize);
  const Bytes budget = start.substr(kStartListHeaderSize + kStartRecordSize, kStartRecordSize);
  EXPECT_EQ(start_record_title(budget), "Budget");
  EXPECT_EQ(budget.substr(38, directory.size() + 1), directory + '\0');
  const Bytes tables = drive.read("CVN/PDTABLES.LD4").value_or("");
  ASSERT_GE(tables.size(), kPrinterDirectorySize);
  EXPECT_EQ(printer_directory_entry_at(tables, 0).substr(0, 35),
            "Upgraded type A printer (" + directory + ")  ");
  EXPECT_EQ(drive.read(name + "/\x81\x82.LOD"), "a stranger with high bytes");
}

TEST(HostileDrive, TwentyThousandSiblingsAreAllWalked) {
  HostileDrive drive;
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "D%05d", i);
    ASSERT_EQ(::mkdir(drive.base().host_path(drive.c(name)).c_str(), 0755), 0);
  }
  drive.write("D00000/VXPLEX.LOD", "first");
  drive.write("D19999/VXPLEX.LOD", "last");
  drive.write("D19999/SUB/VXPLEX.LOD", "below the last");

  const RunResult result = drive.run(unvxplex_path(), {"C:\\"}, "n\nn\nn\n");
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, report("C:\\D00000") + kDeleteQuestion + report("C:\\D19999") +
                            kDeleteQuestion + report("C:\\D19999\\SUB") + kDeleteQuestion);
}

TEST(HostileDrive, ATreeDeeperThanADosPathIsWalkedAsFarAsDosReaches) {
  HostileDrive drive;
  // Seven levels of nine characters make 62 below C:\ (reachable); the eighth does not fit.
  std::string path;
  std::string dos_path = "C:";
  std::vector<std::string> levels;
  for (int depth = 1; depth <= 30; ++depth) {
    path += (path.empty() ? "" : "/") + std::string("ABCDEFGH");
    levels.push_back(path);
    if (depth <= 7) {
      dos_path += "\\ABCDEFGH";
    }
  }
  drive.write(levels[6] + "/VXPLEX.LOD", "depth 7");
  drive.write(levels[7] + "/VXPLEX.LOD", "depth 8");
  drive.write(levels[29] + "/VXPLEX.LOD", "depth 30");

  RunResult result = drive.run(unvxplex_path(), {"C:\\"}, "y\n");
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, report(dos_path) + kDeleteQuestion + kDeleted);
  EXPECT_FALSE(drive.exists(levels[6] + "/VXPLEX.LOD"));
  EXPECT_TRUE(drive.exists(levels[7] + "/VXPLEX.LOD"));
  EXPECT_TRUE(drive.exists(levels[29] + "/VXPLEX.LOD"));

  // A found directory of 65 characters does not fit a start record's 64: the merge fails and
  // the start list stays as it was.
  const Bytes start = start_list({start_record_titled("Accounts")});
  drive.write("CVN/VXSTRTLT.LD4", start);
  drive.write(levels[6] + "/VXOLIST.LOD", object_entry("Budget", "WP", "", "WPX"));
  result = drive.run(unvxplex_path(), {"C:\\"}, "y\n");
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, report(dos_path) + kObjectListQuestion + "    Converting... ");
  EXPECT_EQ(drive.read("CVN/VXSTRTLT.LD4"), start);
}

TEST(HostileDrive, ATreeThatChangesWhileTheWalkWaitsIsWalkedAsItIsNow) {
  HostileDrive drive;
  drive.write("A/VXPLEX.LOD", "program");
  drive.write("A/VX01.LOD", "program");
  drive.write("B/X/VXPLEX.LOD", "program");
  drive.write("C/VXPLEX.LOD", "program");
  drive.write("D/E/VXPLEX.LOD", "program");
  drive.write("F/VXPLEX.LOD", "program");

  int questions = 0;
  const Responder respond = [&](const std::string&) -> std::optional<std::string> {
    if (++questions == 1) {
      // While the walk waits in A: A's own files go, B goes, C loses its add-on and gains a
      // subdirectory that holds one, D is renamed, and a directory is added to the root.
      drive.base().remove(drive.c("A/VX01.LOD"));
      drive.base().remove(drive.c("B"));
      drive.base().remove(drive.c("C/VXPLEX.LOD"));
      drive.write("C/NEW/VXPLEX.LOD", "program");
      std::filesystem::rename(drive.base().host_path(drive.c("D")),
                              drive.base().host_path(drive.c("Q")));
      drive.write("AA/VXPLEX.LOD", "program");
    }
    return "y\n";
  };
  const RunOptions options = drive.options({"C:\\"});
  const RunResult result = run_dialog(unvxplex_path(), options, respond);
  expect_ended_by_itself(result);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, report("C:\\A") + kDeleteQuestion + kDeleted + report("C:\\C\\NEW") +
                            kDeleteQuestion + kDeleted + report("C:\\F") + kDeleteQuestion +
                            kDeleted);
  EXPECT_FALSE(drive.exists("A/VXPLEX.LOD"));
  EXPECT_FALSE(drive.exists("C/NEW/VXPLEX.LOD"));
  EXPECT_TRUE(drive.exists("Q/E/VXPLEX.LOD"));
  EXPECT_TRUE(drive.exists("AA/VXPLEX.LOD"));
}

}  // namespace
