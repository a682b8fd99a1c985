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

}  // namespace
