// The end-to-end runs with and without DOS_TRACE: the same exit code, the same output and,
// byte for byte, the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/safety/end_to_end_cases.h"

namespace safety {
namespace {

class TracedRun : public testing::TestWithParam<NamedCase<EndToEndCase>> {};

TEST_P(TracedRun, LeavesWhatAnUntracedRunLeaves) {
  const EndToEndCase end_to_end_case = GetParam().make();
  ProgramFixture untraced(end_to_end_case.program);
  const RunResult plain = untraced.run();

  ProgramFixture traced(end_to_end_case.program);
  TempDrive logs;
  const std::string trace_file = logs.host_path("run.trace");
  const RunResult result =
      traced.run({"/bin/sh", "-c", "shift; DOS_TRACE='" + trace_file + "' exec \"$@\"", "sh"});

  EXPECT_EQ(result.exit_code, plain.exit_code);
  EXPECT_EQ(result.out, plain.out);
  EXPECT_EQ(result.err, plain.err);
  EXPECT_EQ(traced.c_files(), untraced.c_files());
  EXPECT_EQ(traced.outside_changes(), "");
  const std::string trace = logs.read_file("run.trace").value_or("");
  // The first line names the program, its arguments and the drives.
  const ProgramCase& program = end_to_end_case.program;
  const std::string name = std::filesystem::path(program.program).filename().string();
  EXPECT_TRUE(trace.starts_with(name + (program.arguments.empty() ? ";" : " ")))
      << trace.substr(0, 200);
  EXPECT_GT(std::count(trace.begin(), trace.end(), '\n'), 10) << trace;
}

INSTANTIATE_TEST_SUITE_P(Programs, TracedRun, testing::ValuesIn(kEndToEndCases),
                         case_name<EndToEndCase>);

}  // namespace
}  // namespace safety
