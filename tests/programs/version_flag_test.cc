// "--version" as the first argument of each built program: its name and the project's version,
// exit 0, before the drives are looked at and with nothing touched.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_drive.h"

namespace {

using namespace test_support;

TEST(VersionFlag, EachProgramSaysItsNameAndTheProjectVersionBeforeTheSetUp) {
  TempDrive drive;
  drive.write_file("VP/VXPLEX.LOD", "x");
  drive.write_file("CVN/SYBASRW.LD4", "master");
  drive.write_file("C1CVN/SYBASRW.LD4", "old copy");
  const auto before = drive.snapshot();
  const std::pair<std::string, std::string> programs[] = {
      {"unvxplex", unvxplex_path()}, {"vermark", vermark_path()}, {"cvnsync", cvnsync_path()}};
  for (const auto& [name, path] : programs) {
    SCOPED_TRACE(name);
    for (const auto& environment :
         {std::vector<std::pair<std::string, std::string>>{{"DOS_DRIVE_C", drive.root()}},
          {{"DOS_DRIVE_C", ""}}}) {  // a host not set up
      RunOptions options;
      options.arguments = {"--version", "C:\\"};
      options.environment = environment;
      options.working_directory = drive.root();
      options.input = "y\ny\ny\n";
      const RunResult result = run_program(path, options);
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.out, name + " " PROJECT_VERSION "\r\n");
      EXPECT_EQ(result.err, "");
    }
  }
  EXPECT_EQ(drive.snapshot(), before);
}

TEST(VersionFlag, CountsOnlyAsTheFirstArgument) {
  TempDrive drive;
  drive.write_file("CVN/SYBASRW.LD4", "master");
  drive.write_file("C1CVN/SYBASRW.LD4", "old copy");
  RunOptions options;
  options.arguments = {"x", "--version"};
  options.environment = {{"DOS_DRIVE_C", drive.root()}};
  options.working_directory = drive.root();
  const RunResult result = run_program(cvnsync_path(), options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(drive.read_file("C1CVN/SYBASRW.LD4"), "master");
}

}  // namespace
