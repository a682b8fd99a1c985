// The built programs on a full disk: a file size limit (SIGXFSZ ignored, so writes past it fail
// with EFBIG) and writes failing with ENOSPC from a chosen one on. Each run either completes or
// fails with its failure exit code, and every file is the old or the new version accordingly.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/safety/end_to_end_cases.h"

namespace safety {
namespace {

constexpr std::size_t kLimits = 30;
constexpr std::size_t kPointsPerCall = 40;
constexpr std::size_t kReportedBrokenRuns = 8;

// A sanitizer runtime makes writes of its own (and its leak checker stops under ptrace), so
// counting the program's writes through strace only means something in a plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

class DiskFull : public testing::TestWithParam<NamedCase<EndToEndCase>> {};

std::string judge_exit(const PreparedCase& prepared, const ProgramFixture& fixture,
                       const RunResult& result) {
  if (result.signal != 0) {
    return " ended by signal " + std::to_string(result.signal);
  }
  return judge_run(prepared, fixture, result.exit_code);
}

TEST_P(DiskFull, AnyFileSizeLimitEndsInTheOldOrTheNewFilesAsTheExitCodeSays) {
  if (!prlimit_usable()) {
    GTEST_SKIP() << "prlimit is not installed; it caps the child's file size";
  }
  const EndToEndCase end_to_end_case = GetParam().make();
  const PreparedCase prepared = prepare(end_to_end_case);
  std::vector<std::size_t> limits = {0, prepared.largest_file - 1, prepared.largest_file};
  for (const std::size_t point : spread_points(prepared.largest_file, kLimits)) {
    limits.push_back(point);
  }
  std::size_t broken = 0;
  std::size_t failed_runs = 0;
  for (const std::size_t limit : limits) {
    ProgramFixture fixture(end_to_end_case.program);
    const RunResult result = fixture.run({}, limit);
    failed_runs += result.exit_code != prepared.clean_exit_code ? 1 : 0;
    const std::string why = judge_exit(prepared, fixture, result);
    if (!why.empty() && ++broken <= kReportedBrokenRuns) {
      ADD_FAILURE() << "file size limit " << limit << ", exit " << result.exit_code << ":" << why
                    << "\n  out: " << result.out << "\n  err: " << result.err;
    }
  }
  EXPECT_GT(failed_runs, 0u) << "no limit made the run fail";
  EXPECT_EQ(broken, 0u) << "broken runs out of " << limits.size();
  std::cout << "[ disk full] " << end_to_end_case.program.name << ": " << limits.size()
            << " file size limits, " << failed_runs << " failed runs, " << broken << " broken\n";
}

TEST_P(DiskFull, WritesOrSyncsFailingFromAnyPointOnEndInTheOldOrTheNewFiles) {
  if (!strace_usable()) {
    GTEST_SKIP() << "strace cannot trace a child here (ptrace not permitted); failures are "
                    "injected through it";
  }
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizer runtime's own writes would be counted and failed; this runs "
                    "in the plain build";
  }
  const EndToEndCase end_to_end_case = GetParam().make();
  const PreparedCase prepared = prepare(end_to_end_case);
  const auto counts = count_system_calls(end_to_end_case.program, {"write", "fsync"});
  std::size_t tried = 0;
  std::size_t broken = 0;
  for (const auto& [call, error] : {std::pair{"write", "ENOSPC"}, std::pair{"fsync", "EIO"}}) {
    for (const std::size_t n : spread_points(counts.at(call), kPointsPerCall)) {
      ProgramFixture fixture(end_to_end_case.program);
      const RunResult result = fixture.run(fail_from(call, n, error));
      ++tried;
      const std::string why = judge_exit(prepared, fixture, result);
      if (!why.empty() && ++broken <= kReportedBrokenRuns) {
        ADD_FAILURE() << call << " " << n << " on failing with " << error << ", exit "
                      << result.exit_code << ":" << why;
      }
    }
  }
  EXPECT_EQ(broken, 0u) << "broken runs out of " << tried;
  std::cout << "[ disk full] " << end_to_end_case.program.name << ": " << tried
            << " failing-call points, " << broken << " broken\n";
}

INSTANTIATE_TEST_SUITE_P(Programs, DiskFull, testing::ValuesIn(kEndToEndCases),
                         case_name<EndToEndCase>);

}  // namespace
}  // namespace safety
