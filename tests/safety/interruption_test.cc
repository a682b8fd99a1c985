// The built programs interrupted by SIGINT, SIGTERM or SIGHUP at their file system calls: each
// ends by the signal, every file it rewrites is old or new, and no temporary file is left.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "tests/safety/end_to_end_cases.h"
#include "tests/support/retire_fixtures.h"

namespace safety {
namespace {

const std::vector<std::string> kInterruptCalls = {
    "write",    "fsync",  "rename",  "renameat", "renameat2",      "ftruncate",
    "unlinkat", "openat", "openat2", "close",    "rt_sigprocmask",
};
constexpr std::size_t kPointsPerCall = 12;
constexpr std::size_t kReportedBrokenRuns = 8;

struct Signal {
  const char* name;
  int number;
};
constexpr Signal kSignals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

// Empty when the run ended by `signal`, else how it ended.
std::string ended_by(const RunResult& result, const Signal& signal) {
  if (result.signal == signal.number) {
    return "";
  }
  return result.signal != 0 ? " ended by signal " + std::to_string(result.signal)
                            : " exited with " + std::to_string(result.exit_code);
}

// Empty when every file on C: is one the clean run had before or after it, else the others.
std::string left_behind(const PreparedCase& prepared, const ProgramFixture& fixture) {
  std::string extra;
  for (const auto& [path, bytes] : fixture.c_files()) {
    if (!prepared.watched.contains(path)) {
      extra += " " + path;
    }
  }
  return extra.empty() ? "" : " left behind:" + extra;
}

// Empty when an interrupted run ended by its signal and left its files as a run may.
std::string interrupted_run_problem(const PreparedCase& prepared, const ProgramFixture& fixture,
                                    const RunResult& result, const Signal& signal) {
  return ended_by(result, signal) + judge_run(prepared, fixture, std::nullopt) +
         left_behind(prepared, fixture);
}

class Interruption : public testing::TestWithParam<NamedCase<EndToEndCase>> {};

TEST_P(Interruption, AtAnyCallTheRunEndsByTheSignalAndLeavesNoTemporary) {
  if (!strace_usable()) {
    GTEST_SKIP() << "strace cannot trace a child here (ptrace not permitted); signals are "
                    "sent at chosen calls through it";
  }
  const EndToEndCase end_to_end_case = GetParam().make();
  const PreparedCase prepared = prepare(end_to_end_case);
  const auto counts = count_system_calls(end_to_end_case.program, kInterruptCalls);
  EXPECT_GT(counts.at("rt_sigprocmask"), 0u) << "temporaries are registered with signals held";
  std::size_t tried = 0;
  std::size_t broken = 0;
  for (const auto& [call, count] : counts) {
    for (const std::size_t n : spread_points(count, kPointsPerCall)) {
      const Signal& signal = kSignals[tried % std::size(kSignals)];
      ProgramFixture fixture(end_to_end_case.program);
      const RunResult result = fixture.run(signal_at(call, n, signal.name));
      ++tried;
      if (const std::string why = interrupted_run_problem(prepared, fixture, result, signal);
          !why.empty() && ++broken <= kReportedBrokenRuns) {
        ADD_FAILURE() << signal.name << " at " << call << " " << n << ":" << why;
      }
    }
  }
  EXPECT_EQ(broken, 0u) << "broken runs out of " << tried;
  std::cout << "[ signals  ] " << end_to_end_case.program.name << ": " << tried
            << " interruptions, " << broken << " broken\n";
}

// On an image no signal handler can remove a temporary: the signals wait while one is pending,
// and the run ends by the signal as soon as none is. Calls are counted on the image here.
class InterruptionOnImage : public testing::TestWithParam<NamedCase<EndToEndCase>> {};

constexpr std::size_t kImageCallPoints[] = {1, 2, 3, 5, 8, 13, 40, 120, 400, 1200};

TEST_P(InterruptionOnImage, TheRunEndsByTheSignalOnceNoTemporaryIsPendingAndLeavesNone) {
  const test_support::DriveBackend backend{"Fat16", 16, false};
  if (!strace_usable() || !test_support::backend_usable(backend)) {
    GTEST_SKIP() << "needs strace (with ptrace permitted), dosfstools and mtools";
  }
  const EndToEndCase end_to_end_case = GetParam().make();
  const PreparedCase prepared = prepare(end_to_end_case);
  std::size_t interrupted = 0;
  std::size_t broken = 0;
  for (const char* call : {"pwrite64", "fdatasync"}) {
    for (const std::size_t n : kImageCallPoints) {
      const Signal& signal = kSignals[(interrupted + n) % std::size(kSignals)];
      ProgramFixture fixture(end_to_end_case.program);
      // A run may make fewer such calls and end by itself, which a sanitizer runtime's leak
      // checker would fail under ptrace.
      std::vector<std::string> wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0"};
      const std::vector<std::string> signalling = signal_at(call, n, signal.name);
      wrapper.insert(wrapper.end(), signalling.begin(), signalling.end());
      const RunResult result = fixture.run_on(backend, wrapper);
      if (result.signal == 0 && result.exit_code == prepared.clean_exit_code) {
        continue;  // the run made fewer such calls
      }
      ++interrupted;
      if (const std::string why = interrupted_run_problem(prepared, fixture, result, signal);
          !why.empty() && ++broken <= kReportedBrokenRuns) {
        ADD_FAILURE() << signal.name << " at " << call << " " << n << ":" << why;
      }
    }
  }
  EXPECT_GE(interrupted, 4u);
  EXPECT_EQ(broken, 0u) << "broken runs out of " << interrupted;
  std::cout << "[ signals  ] " << end_to_end_case.program.name << " on an image: " << interrupted
            << " interruptions, " << broken << " broken\n";
}

INSTANTIATE_TEST_SUITE_P(Programs, InterruptionOnImage, testing::ValuesIn(kEndToEndCases),
                         case_name<EndToEndCase>);

// unvxplex on a copy of the sample drive, answering yes to its three questions.
ProgramCase sample_drive_case(std::string input) {
  return {"sample drive",
          test_support::unvxplex_path(),
          {"C:\\"},
          std::move(input),
          [](const TempDrive& drive) {
            std::filesystem::copy(test_support::source_dir() + "/examples/sample-drive",
                                  drive.host_path("c"), std::filesystem::copy_options::recursive);
          }};
}

// The numbers (from 1) of the read calls that read standard input.
std::vector<std::size_t> standard_input_reads(const ProgramCase& program_case) {
  std::istringstream log(trace_of(program_case, {"read"}));
  std::vector<std::size_t> reads;
  std::size_t n = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("read(")) {
      ++n;
      if (line.starts_with("read(0<")) {
        reads.push_back(n);
      }
    }
  }
  return reads;
}

TEST(Interruption, CtrlCAtAQuestionLeavesTheDriveAsItWasBeforeIt) {
  if (!strace_usable()) {
    GTEST_SKIP() << "strace cannot trace a child here (ptrace not permitted)";
  }
  const ProgramCase all_yes = sample_drive_case("y\ny\ny\n");
  // Each answer is read as "y" and then its line feed.
  const std::vector<std::size_t> reads = standard_input_reads(all_yes);
  ASSERT_EQ(reads.size(), 6u);
  for (std::size_t question = 0; question < 3; ++question) {
    SCOPED_TRACE("question " + std::to_string(question + 1));
    // The drive before this question: the answers before it given, the rest no.
    std::string earlier_answers;
    for (std::size_t i = 0; i < question; ++i) {
      earlier_answers += "y\n";
    }
    const ProgramCase answered = sample_drive_case(earlier_answers);
    ProgramFixture before_question(answered);
    ASSERT_EQ(before_question.run().exit_code, 0);

    ProgramFixture fixture(all_yes);
    const RunResult result = fixture.run(signal_at("read", reads[2 * question], "SIGINT"));
    EXPECT_EQ(result.signal, SIGINT) << result.out;
    EXPECT_EQ(fixture.c_files(), before_question.c_files());
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, Interruption, testing::ValuesIn(kEndToEndCases),
                         case_name<EndToEndCase>);

}  // namespace
}  // namespace safety
