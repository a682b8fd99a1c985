// The built programs killed with SIGKILL at their writes, syncs, renames, truncations and
// removals: afterwards every file they rewrite is byte for byte the old or the new version.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "tests/safety/end_to_end_cases.h"

namespace safety {
namespace {

const std::vector<std::string> kCrashCalls = {"write",     "fsync",     "rename",  "renameat",
                                              "renameat2", "ftruncate", "unlinkat"};
constexpr std::size_t kPointsPerCall = 40;
constexpr std::size_t kReportedBrokenRuns = 8;

struct CrashCase {
  const char* name;
  EndToEndCase (*make)();
};

class CrashSafety : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashSafety, KilledAtAnyCallEveryFileIsOldOrNew) {
  if (!strace_usable()) {
    GTEST_SKIP() << "strace cannot trace a child here (ptrace not permitted); crash points "
                    "are injected through it";
  }
  const EndToEndCase end_to_end_case = GetParam().make();
  const PreparedCase prepared = prepare(end_to_end_case);
  const auto counts = count_system_calls(end_to_end_case.program, kCrashCalls);
  EXPECT_GT(counts.at("write"), 0u);
  EXPECT_GT(counts.at("fsync"), 0u) << "a replacement is made durable before it takes over";
  std::size_t tried = 0;
  std::size_t broken = 0;
  std::ostringstream per_call;
  for (const auto& [call, count] : counts) {
    const std::vector<std::size_t> points = spread_points(count, kPointsPerCall);
    if (count > 0) {
      per_call << " " << call << " " << points.size() << "/" << count;
    }
    for (const std::size_t n : points) {
      ProgramFixture fixture(end_to_end_case.program);
      const RunResult result = fixture.run(kill_at(call, n));
      ++tried;
      const std::string why = killed(result)
                                  ? judge_run(prepared, fixture, std::nullopt)
                                  : " not killed (exit " + std::to_string(result.exit_code) + ")";
      if (!why.empty() && ++broken <= kReportedBrokenRuns) {
        ADD_FAILURE() << "killed at " << call << " " << n << ":" << why;
      }
    }
  }
  EXPECT_EQ(broken, 0u) << "broken runs out of " << tried;
  std::cout << "[ crash    ] " << end_to_end_case.program.name << ": " << tried << " crash points ("
            << per_call.str() << " ), " << broken << " broken\n";
}

INSTANTIATE_TEST_SUITE_P(Programs, CrashSafety,
                         testing::Values(CrashCase{"LargeStartListMerge", large_merge_case},
                                         CrashCase{"PrinterTableInsertion", printer_table_case},
                                         CrashCase{"MasterCopy", master_copy_case},
                                         CrashCase{"VersionFileInstall", version_file_case}),
                         [](const testing::TestParamInfo<CrashCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace safety
