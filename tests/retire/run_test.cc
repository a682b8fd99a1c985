#include "retire/run.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/scripted_console.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

namespace {

using test_support::TempDrive;

constexpr std::string_view kWarning =
    "\r\n                          \xFE\xFE\xFE  \r\n"
    "Versions of Vellotext II that are earlier than version 4.2 \r\n"
    "will not run with the Corvane Plus Windowing System Manager.\r\n"
    "You must use Vellotext II version 4.2 or higher.\r\n";

TEST(Run, WalksTheCurrentDriveFromItsRootAndChangesBackAfterwards) {
  TempDrive drive;
  drive.make_directory("WORK/SUB");
  drive.write_file("VP/VXPLEX.LOD", "x");
  test_support::DosOnDrive dos(drive, "WORK/SUB");
  test_doubles::ScriptedConsole console("n\n");
  retire::RunState state(dos.dos(), console);
  // The argument only locates the system's files; the walk covers the current drive.
  EXPECT_EQ(retire::run(state, "D:\\ACCT"), 0);
  EXPECT_EQ(console.output(),
            "\r\nVelloplex files found in C:\\VP\r\n\r\n    Delete program files (Y/N)? ");
  EXPECT_EQ(state.start_list_path, "D:\\ACCT\\CVN\\VXSTRTLT.LD4");
  EXPECT_EQ(dos.dos().full_current_directory(), "C:\\WORK\\SUB");
  EXPECT_TRUE(drive.exists("VP/VXPLEX.LOD"));
}

TEST(Run, WarnsOnceAfterTheWalkAboutOldWordProcessors) {
  TempDrive drive;
  drive.write_file("WP1/VTC00P0.LOD", "x");
  drive.write_file("WP2/VTC00P0.LOD", "x");
  drive.write_file("WP3/VTC00P0.LOD", "x");
  drive.write_file("WP3/VTII.EXE", "x");
  test_support::DosOnDrive dos(drive);
  test_doubles::ScriptedConsole console;
  retire::RunState state(dos.dos(), console);
  EXPECT_EQ(retire::run(state, "C:\\"), 0);
  EXPECT_EQ(console.output(), kWarning);
  EXPECT_EQ(retire::old_word_processor_warning(), kWarning);
}

TEST(Run, AnActionThatFailsEndsTheRunInTheDirectoryItHandled) {
  TempDrive drive;
  drive.write_file("VP/VXOLIST.LOD", test_support::padded("Budget", 70));
  drive.write_file("WP/VTC00P0.LOD", "x");  // later in the walk: never reached
  drive.write_file("ZZ/VXPLEX.LOD", "x");
  drive.make_directory("WORK");
  test_support::DosOnDrive dos(drive, "WORK");
  test_doubles::ScriptedConsole console("y\ny\n");
  retire::RunState state(dos.dos(), console);
  // There is no start list to merge into.
  EXPECT_EQ(retire::run(state, "C:\\"), 1);
  EXPECT_EQ(console.output(),
            "\r\nVelloplex files found in C:\\VP\r\n\r\n    Convert object list (Y/N)? "
            "    Converting... ");
  EXPECT_EQ(dos.dos().full_current_directory(), "C:\\VP");
  EXPECT_EQ(state.old_word_processor_found, 0);
}

}  // namespace
