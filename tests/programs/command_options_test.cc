// The options of the three built programs: an argument beginning with "--" that is not
// "--help" or "--version" is refused before anything else, and help or version text that cannot
// be written is an error, not a silent success.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_drive.h"

namespace {

using namespace test_support;

const std::pair<std::string, std::string> kPrograms[] = {
    {"unvxplex", unvxplex_path()}, {"vermark", vermark_path()}, {"cvnsync", cvnsync_path()}};

// A drive on which a run of any of the programs would change something.
void lay_out_work_for_every_program(TempDrive& c, TempDrive& a) {
  c.write_file("VP/VXPLEX.LOD", "x");
  c.write_file("VP/VXTBLA.LOD", "x");
  c.write_file("CVN/SYBASRW.LD4", "master");
  c.write_file("C1CVN/SYBASRW.LD4", "old copy");
  c.write_file("CVN/CVVER.LD4", "4\r\n");
  a.write_file("CVVER.LD4", "5\r\n");
}

RunResult run_with(const std::string& path, const TempDrive& c, const TempDrive& a,
                   const std::vector<std::string>& arguments, const std::string& output_file = "") {
  RunOptions options;
  options.arguments = arguments;
  options.environment = {{"DOS_DRIVE_C", c.root()}, {"DOS_DRIVE_A", a.root()}};
  options.working_directory = c.root();
  options.input = "y\ny\ny\n";
  options.output_file = output_file;
  return run_program(path, options);
}

TEST(CommandOptions, AnUnknownOptionAnywhereIsRefusedWithNothingTouched) {
  TempDrive c;
  TempDrive a;
  lay_out_work_for_every_program(c, a);
  const auto before = c.snapshot();
  struct Case {
    std::vector<std::string> arguments;
    std::string refused;
  };
  const Case cases[] = {
      {{"--verbose"}, "--verbose"},
      {{"C:\\", "--dry-run"}, "--dry-run"},
      {{"--version", "--quiet"}, "--quiet"},  // before the version is answered
      {{"--help", "--x"}, "--x"},             // and before the usage
      {{"--"}, "--"},
      {{"C:\\" + std::string(60, 'A'), "--long"}, "--long"},  // before the usage of too long a path
  };
  for (const auto& [name, path] : kPrograms) {
    for (const Case& c_case : cases) {
      SCOPED_TRACE(name + " " + c_case.arguments[0]);
      const RunResult result = run_with(path, c, a, c_case.arguments);
      EXPECT_EQ(result.exit_code, 3);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, name + ": " + c_case.refused +
                                ": unknown option (the options are --help and --version)\n");
    }
  }
  EXPECT_EQ(c.snapshot(), before);
}

TEST(CommandOptions, HelpOrVersionThatCannotBeWrittenEndsWithCodeThree) {
  TempDrive c;
  TempDrive a;
  lay_out_work_for_every_program(c, a);
  const auto before = c.snapshot();
  for (const auto& [name, path] : kPrograms) {
    for (const char* flag : {"--version", "--help", "-h", "/?"}) {
      SCOPED_TRACE(name + " " + flag);
      const RunResult written = run_with(path, c, a, {flag});
      EXPECT_EQ(written.exit_code, 0);
      EXPECT_NE(written.out, "");
      const RunResult full = run_with(path, c, a, {flag}, "/dev/full");
      EXPECT_EQ(full.exit_code, 3);
      EXPECT_EQ(full.err, name + ": standard output cannot be written: No space left on device\n");
    }
  }
  EXPECT_EQ(c.snapshot(), before);
}

// The Part's usage for no argument keeps its exit code, and --help of unvxplex says more than
// the usage that -h and /? print.
TEST(CommandOptions, UnvxplexUsageCasesAndItsLongerHelp) {
  TempDrive c;
  TempDrive a;
  const RunResult none = run_with(unvxplex_path(), c, a, {}, "/dev/full");
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.err, "");
  const RunResult usage = run_with(unvxplex_path(), c, a, {"-h"});
  const RunResult help = run_with(unvxplex_path(), c, a, {"--help"});
  ASSERT_TRUE(help.out.starts_with(usage.out));
  for (const char* topic : {"DOS_DRIVE_C", "Exit codes:", "  2  ", "unvxplex(1)"}) {
    EXPECT_NE(help.out.find(topic, usage.out.size()), std::string::npos) << topic;
  }
}

}  // namespace
