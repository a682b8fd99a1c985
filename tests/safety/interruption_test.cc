// The built programs interrupted by SIGINT, SIGTERM or SIGHUP at their file system calls, on
// folders and on disk images: each ends by the signal, every file it rewrites is old or new,
// and no temporary file is left; an image is left with no temporary entry and a volume
// fsck.fat finds nothing wrong with, its dirty flag cleared.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <tuple>

#include "tests/safety/end_to_end_cases.h"
#include "tests/support/dialog.h"
#include "tests/support/image_tools.h"
#include "tests/support/retire_fixtures.h"

namespace safety {
namespace {

using test_support::DriveBackend;

const std::vector<std::string> kInterruptCalls = {
    "write",    "fsync",  "rename",  "renameat", "renameat2",      "ftruncate",
    "unlinkat", "openat", "openat2", "close",    "rt_sigprocmask",
};
// On an image the sectors are read and written at offsets, and made durable by fdatasync; a
// folder beside a diskette image adds the folder's calls.
const std::vector<std::string> kImageInterruptCalls = {
    "pread64",   "pwrite64", "fdatasync", "write", "rename",         "renameat",
    "renameat2", "openat",   "unlinkat",  "close", "rt_sigprocmask",
};
constexpr std::size_t kPointsPerCall = 12;
constexpr std::size_t kPointsPerImageCall = 8;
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

// Sends a signal at up to `points_per_call` points of each of `calls` in runs of the case on
// `backend`, each run judged as the folder runs' states allow.
void interrupt_everywhere(const EndToEndCase& end_to_end_case, const DriveBackend& backend,
                          const std::vector<std::string>& calls, std::size_t points_per_call) {
  const PreparedCase prepared = prepare(end_to_end_case);
  const auto counts = count_system_calls(end_to_end_case.program, calls, backend);
  EXPECT_GT(counts.at("rt_sigprocmask"), 0u) << "temporaries are registered with signals held";
  std::size_t tried = 0;
  std::size_t broken = 0;
  for (const auto& [call, count] : counts) {
    for (const std::size_t n : spread_points(count, points_per_call)) {
      const Signal& signal = kSignals[tried % std::size(kSignals)];
      const std::string point = std::string(signal.name) + " at " + call + " " + std::to_string(n);
      SCOPED_TRACE(point);  // names the run of an fsck.fat finding
      ProgramFixture fixture(end_to_end_case.program);
      const std::vector<std::string> wrapper = signal_at(call, n, signal.name);
      const RunResult result =
          backend.fat_bits == 0 ? fixture.run(wrapper) : fixture.run_on(backend, wrapper);
      ++tried;
      if (const std::string why = interrupted_run_problem(prepared, fixture, result, signal);
          !why.empty() && ++broken <= kReportedBrokenRuns) {
        ADD_FAILURE() << point << ":" << why;
      }
    }
  }
  EXPECT_EQ(broken, 0u) << "broken runs out of " << tried;
  std::cout << "[ signals  ] " << end_to_end_case.program.name << " on " << backend.name << ": "
            << tried << " interruptions, " << broken << " broken\n";
}

class Interruption : public testing::TestWithParam<NamedCase<EndToEndCase>> {};

TEST_P(Interruption, AtAnyCallTheRunEndsByTheSignalAndLeavesNoTemporary) {
  if (!strace_usable()) {
    GTEST_SKIP() << "strace cannot trace a child here (ptrace not permitted); signals are "
                    "sent at chosen calls through it";
  }
  interrupt_everywhere(GetParam().make(), test_support::kFolderBackend, kInterruptCalls,
                       kPointsPerCall);
}

INSTANTIATE_TEST_SUITE_P(Programs, Interruption, testing::ValuesIn(kEndToEndCases),
                         case_name<EndToEndCase>);

class ImageInterruption
    : public testing::TestWithParam<std::tuple<NamedCase<EndToEndCase>, DriveBackend>> {};

TEST_P(ImageInterruption, AtAnyCallTheRunEndsByTheSignalAndLeavesNoTemporaryEntry) {
  const auto& [named, backend] = GetParam();
  if (!strace_usable() || !test_support::backend_usable(backend)) {
    GTEST_SKIP() << "needs strace able to trace a child, dosfstools and mtools";
  }
  interrupt_everywhere(named.make(), backend, kImageInterruptCalls, kPointsPerImageCall);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageInterruption,
                         testing::Combine(testing::ValuesIn(kEndToEndCases),
                                          testing::ValuesIn(test_support::kImageBackends)),
                         case_on_backend_name);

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

// The drive before question `question` (from 0): the sample drive case answering yes to the
// questions before it, and no to the rest (its input ends there).
ProgramCase answered_before(std::size_t question) {
  std::string earlier_answers;
  for (std::size_t i = 0; i < question; ++i) {
    earlier_answers += "y\n";
  }
  return sample_drive_case(earlier_answers);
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
    const ProgramCase answered = answered_before(question);
    ProgramFixture before_question(answered);
    ASSERT_EQ(before_question.run().exit_code, 0);

    ProgramFixture fixture(all_yes);
    const RunResult result = fixture.run(signal_at("read", reads[2 * question], "SIGINT"));
    EXPECT_EQ(result.signal, SIGINT) << result.out;
    EXPECT_EQ(fixture.c_files(), before_question.c_files());
  }
}

std::string file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The image file that `options` makes drive `letter`, or "" when the drive is a folder.
std::string drive_image(const test_support::RunOptions& options, char letter) {
  for (const auto& [name, value] : options.environment) {
    if (name == std::string("DOS_DRIVE_") + letter && std::filesystem::is_regular_file(value)) {
      return value;
    }
  }
  return "";
}

// Ctrl-C while the run waits for the answer to each question, on folders and on images: the
// run ends by SIGINT and leaves drive C: as a run that was given the earlier answers and then
// no more leaves it; an image that held at the question no more than a power loss may leave,
// and that fsck.fat finds nothing wrong with afterwards.
class QuestionInterruption : public testing::TestWithParam<DriveBackend> {};

TEST_P(QuestionInterruption, CtrlCWhileWaitingAtAQuestionLeavesTheDriveAsItWasBeforeIt) {
  if (!test_support::backend_usable(GetParam())) {
    GTEST_SKIP() << "needs dosfstools and mtools";
  }
  const ProgramCase all_yes = sample_drive_case("");
  for (std::size_t question = 0; question < 3; ++question) {
    SCOPED_TRACE("question " + std::to_string(question + 1));
    const ProgramCase answered = answered_before(question);
    const ProgramFixture before_question(answered);
    ASSERT_EQ(before_question.run_on(GetParam()).exit_code, 0);

    const ProgramFixture fixture(all_yes);
    std::string image;  // drive C:'s image file, on an image backend
    std::optional<std::string> image_at_question;
    std::size_t asked = 0;
    const test_support::ProcessResponder respond =
        [&](const std::string&, pid_t program) -> std::optional<std::string> {
      if (asked++ < question) {
        return "y\n";
      }
      if (!image.empty()) {
        image_at_question = file_bytes(image);
      }
      ::kill(program, SIGINT);
      return std::string();  // no answer, and standard input stays open
    };
    test_support::RunOptions options;
    options.arguments = all_yes.arguments;
    options.timeout_seconds = 20;
    const RunResult result =
        test_support::run_on_backend(
            GetParam(), all_yes.program,
            {{'C', fixture.drive().host_path("c")}, {'A', fixture.drive().host_path("floppy")}},
            options, {},
            [&](const std::string& program, const test_support::RunOptions& with_drives) {
              image = drive_image(with_drives, 'C');
              const RunResult run = test_support::run_dialog(program, with_drives, respond);
              if (!image.empty() && image_at_question) {
                // The volume is settled when the run ends; at the question it holds the
                // changes made so far as a power loss would leave them, nothing worse.
                const std::string at_question = image + ".at-question";
                std::ofstream(at_question, std::ios::binary) << *image_at_question;
                EXPECT_EQ(image_tests::findings_beyond_crash(image_tests::fsck_findings(at_question)),
                          std::vector<std::string>{});
                std::filesystem::remove(at_question);
              }
              return run;
            })
            .result;
    EXPECT_EQ(result.signal, SIGINT) << result.out;
    EXPECT_EQ(asked, question + 1);
    EXPECT_EQ(fixture.c_files(), before_question.c_files());
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, QuestionInterruption,
                         testing::Values(test_support::kFolderBackend,
                                         DriveBackend{"Fat12", 12, false},
                                         DriveBackend{"Fat32", 32, false}),
                         test_support::backend_test_name);

}  // namespace
}  // namespace safety
