// The built programs killed with SIGKILL at their writes, syncs, renames, truncations and
// removals: afterwards every file they rewrite is byte for byte the old or the new version.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>

#include "tests/safety/end_to_end_cases.h"

namespace safety {
namespace {

// Every call that changes what is on the disk: opens may create or cut a file.
const std::vector<std::string> kCrashCalls = {"write",    "fsync",     "rename",
                                              "renameat", "renameat2", "ftruncate",
                                              "unlinkat", "openat",    "openat2"};
constexpr std::size_t kPointsPerCall = 40;
constexpr std::size_t kReportedBrokenRuns = 8;

class CrashSafety : public testing::TestWithParam<NamedCase<EndToEndCase>> {};

// Each crash point gets a freshly built drive, so a run killed halfway cannot affect the next one.
// The allowed end states come from a single clean run in prepare and serve all the points.
TEST_P(CrashSafety, KilledAtAnyCallEveryFileIsOldOrNew) {
  if (!strace_usable()) {
    GTEST_SKIP() << "strace cannot trace a child here (ptrace not permitted); crash points "
                    "are injected through it";
  }
  const EndToEndCase end_to_end_case = GetParam().make();
  const PreparedCase prepared = prepare(end_to_end_case);
  // Counting in an undisturbed run gives the range for n below, since kill_at needs a call that
  // the program really makes.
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
      // A run that ended by itself never met its crash point and proves nothing, so it counts as
      // broken. A killed run has no exit code to judge, so nullopt leaves only its files to
      // compare.
      const std::string why = killed(result)
                                  ? judge_run(prepared, fixture, std::nullopt)
                                  : " not killed (exit " + std::to_string(result.exit_code) + ")";
      // The counter moves only for a broken run. Of 12 broken runs, the first 8 are reported one
      // by one and the rest show only in the total.
      if (!why.empty() && ++broken <= kReportedBrokenRuns) {
        ADD_FAILURE() << "killed at " << call << " " << n << ":" << why;
      }
    }
  }
  EXPECT_EQ(broken, 0u) << "broken runs out of " << tried;
  std::cout << "[ crash    ] " << end_to_end_case.program.name << ": " << tried << " crash points ("
            << per_call.str() << " ), " << broken << " broken\n";
}

// Index of the first line at or after `from` (before `to`) that is a call of `name` on the file
// descriptor of `path`, or npos.
std::size_t find_call(const std::vector<std::string>& lines, const std::string& name,
                      const std::string& path, std::size_t from, std::size_t to) {
  const std::string prefix = name + "(";
  const std::string descriptor = "<" + path + ">";
  for (std::size_t i = from; i < to && i < lines.size(); ++i) {
    // The path must come before the first comma, which puts it in the first argument. A path that
    // merely appears in the data being written does not make the line a call on that file.
    if (lines[i].starts_with(prefix) && lines[i].find(descriptor) != std::string::npos &&
        lines[i].find(descriptor) < lines[i].find(',')) {
      return i;
    }
  }
  return std::string::npos;
}

// Data written by a killed process stays with the kernel, so the kill test cannot notice a missing
// sync. This test checks the order of the traced calls instead.
TEST_P(CrashSafety, EveryReplacementIsSyncedBeforeItsRenameAndItsDirectoryAfter) {
  if (!strace_usable()) {
    GTEST_SKIP() << "strace cannot trace a child here (ptrace not permitted)";
  }
  const EndToEndCase end_to_end_case = GetParam().make();
  std::istringstream log(trace_of(
      end_to_end_case.program, {"write", "fsync", "fdatasync", "rename", "renameat", "renameat2"}));
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) {
    lines.push_back(line + ",");
  }
  // Matches only calls that returned 0. The groups are the old directory, old name, new directory
  // and new name.
  const std::regex rename_call(
      R"re(^renameat2?\(\d+<([^>]*)>, "([^"]*)", \d+<([^>]*)>, "([^"]*)".*= 0)re");
  std::size_t renames = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    if (!std::regex_search(lines[i], match, rename_call)) {
      continue;
    }
    ++renames;
    const std::string from = match[1].str() + "/" + match[2].str();
    const std::string to_directory = match[3].str();
    std::size_t last_write = std::string::npos;
    // Walks to the last write before the rename. With writes at indexes 2 and 5, an fsync at 4 and
    // the rename at 7, the sync search covers only index 6, so the fsync at 4 does not count.
    for (std::size_t j = find_call(lines, "write", from, 0, i); j != std::string::npos;
         j = find_call(lines, "write", from, j + 1, i)) {
      last_write = j;
    }
    const std::size_t from_sync = last_write == std::string::npos ? 0 : last_write + 1;
    const bool synced = find_call(lines, "fsync", from, from_sync, i) != std::string::npos ||
                        find_call(lines, "fdatasync", from, from_sync, i) != std::string::npos;
    EXPECT_TRUE(synced) << from << " renamed before its last write was synced: " << lines[i];
    // Until its directory is synced, a rename can be undone by a power cut. A sync of that
    // directory anywhere later in the log is accepted.
    EXPECT_NE(find_call(lines, "fsync", to_directory, i + 1, lines.size()), std::string::npos)
        << "directory " << to_directory << " not synced after " << lines[i];
  }
  // Without this check, a log in which the pattern matched nothing would pass.
  EXPECT_GT(renames, 0u) << "no file was replaced";
}

INSTANTIATE_TEST_SUITE_P(Programs, CrashSafety, testing::ValuesIn(kEndToEndCases),
                         case_name<EndToEndCase>);

}  // namespace
}  // namespace safety
