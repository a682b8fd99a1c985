// A host that is not set up, as each built program reports it: one line on standard error that
// starts with the program's name, exit code 3, nothing on standard output.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_drive.h"

namespace {

using namespace test_support;

TEST(SetUpError, EachProgramSaysWhichProgramAndWhichVariable) {
  TempDrive drive;
  drive.make_directory("c");
  const std::pair<std::string, std::string> programs[] = {
      {"unvxplex", unvxplex_path()}, {"vermark", vermark_path()}, {"cvnsync", cvnsync_path()}};
  for (const auto& [name, path] : programs) {
    RunOptions options;
    options.arguments = {"C:\\"};
    options.environment = {{"DOS_DRIVE_C", drive.host_path("cc")}};
    options.working_directory = drive.host_path("c");
    const RunResult result = run_program(path, options);
    EXPECT_EQ(result.exit_code, 3) << name;
    EXPECT_EQ(result.out, "") << name;
    EXPECT_EQ(result.err, name + ": working directory " + drive.host_path("c") +
                              " is on no drive: DOS_DRIVE_C=" + drive.host_path("cc") +
                              ": no such directory, so drive C: is not ready\n");
  }
}

// The user meant an image or another folder as C:; the working directory must not be worked on
// in its place. Help and version still come first.
TEST(SetUpError, AMisspeltVariableStopsEveryProgramBeforeItTouchesAnything) {
  TempDrive drive;
  drive.write_file("VP/VXPLEX.LOD", "x");
  drive.write_file("CVN/SYBASRW.LD4", "master");
  drive.write_file("C1CVN/SYBASRW.LD4", "old copy");
  drive.write_file("CVN/CVVER.LD4", "4\r\n");
  const auto before = drive.snapshot();
  const std::pair<std::string, std::string> programs[] = {
      {"unvxplex", unvxplex_path()}, {"vermark", vermark_path()}, {"cvnsync", cvnsync_path()}};
  for (const auto& [name, path] : programs) {
    for (const char* misspelt : {"dos_drive_c", "DOS_DRVE_C"}) {
      SCOPED_TRACE(name + " " + misspelt);
      RunOptions options;
      options.arguments = {"C:\\"};
      options.environment = {{misspelt, drive.host_path("h16.img")}, {"DOS_CURRENT_DRIVE", "C"}};
      options.working_directory = drive.root();
      options.input = "y\ny\ny\n";
      const RunResult result = run_program(path, options);
      EXPECT_EQ(result.exit_code, 3);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err,
                name + ": " + misspelt + ": no such variable (DOS_DRIVE_C is meant?)\n");
      options.arguments = {"--version"};
      EXPECT_EQ(run_program(path, options).exit_code, 0);
    }
  }
  EXPECT_EQ(drive.snapshot(), before);
}

}  // namespace
