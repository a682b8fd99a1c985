// Two runs on one drive at the same time. The first is held by strace for a while inside a
// replacement (at its temporary file's fsync, or at the directory fsync right after the
// rename), and the second runs to its end meanwhile. The second must fail where the first holds
// a file it would rewrite, with its exit code saying so, and the files must end as the work the
// two runs report done, made one run after the other, leaves them: nothing reported done is
// lost, and no file mixes the two.
#include <gtest/gtest.h>

#include <thread>

#include "tests/safety/program_fixture.h"
#include "tests/support/retire_fixtures.h"

namespace safety {
namespace {

namespace ts = test_support;

constexpr unsigned kPauseMicroseconds = 3'000'000;
constexpr unsigned kReachTimeoutSeconds = 20;
constexpr std::string_view kDone = "    Converting... Done.\r\n";

// Two add-on directories, VP1 and VP2, each with an object list and both printer tables; one
// run handles VP1 and the other VP2, so each has work of its own to lose.
void build_two_add_ons(const TempDrive& drive) {
  drive.write_file("c/CVN/VXSTRTLT.LD4", ts::start_list({ts::start_record_titled("Accounts"),
                                                         ts::start_record_titled("Payroll")}));
  drive.write_file("c/CVN/PDTABLES.LD4",
                   ts::printer_table_file({{"Default", 'A', ts::sample_table_record(1)},
                                           {"Epson FX", 'A', ts::sample_table_record(2)}}));
  const char* titles[2][2] = {{"Budget", "Ledger"}, {"Calendar", "Notes"}};
  for (int i = 0; i < 2; ++i) {
    const std::string directory = "c/VP" + std::to_string(i + 1) + "/";
    drive.write_file(directory + "VXOLIST.LOD",
                     ts::concatenated({ts::object_entry(titles[i][0], "AP", "", "APP"),
                                       ts::object_entry(titles[i][1], "AP", "", "APP")}));
    drive.write_file(directory + "VXTBLA.LOD", ts::type_a_table(static_cast<std::uint8_t>(i + 3)));
    drive.write_file(directory + "VXTBLB.LOD", ts::type_b_table({"\x03"
                                                                 "abc"},
                                                                static_cast<std::uint8_t>(i + 5)));
  }
  drive.write_file("c/CVN/SYBASRW.LD4", "the master file");
  drive.write_file("c/C1CVN/SYBASRW.LD4", "an old copy");
  drive.write_file("c/CVN/cvver.ld4", "Corvane\r\nold\r\n2.0\r\n\x1A");
  drive.write_file("c/CVN/os2ver.ld4", "OS/2\r\nversion\r\n5\r\n");
  drive.write_file("floppy/cvver.ld4", "Corvane Plus\r\nnew\r\n3.1\r\n");
}

// unvxplex answering yes to the first `actions` questions (merge, printer tables) of add-on
// directory `handled` and no to everything else.
ProgramCase unvxplex_handling(int handled, int actions) {
  std::string input;
  for (int directory = 1; directory <= 2; ++directory) {
    for (int action = 0; action < 2; ++action) {
      input += directory == handled && action < actions ? "y\n" : "n\n";
    }
  }
  return {"unvxplex handling VP" + std::to_string(handled),
          ts::unvxplex_path(),
          {"C:\\"},
          input,
          build_two_add_ons};
}

ProgramCase program_case(const std::string& program) {
  return {program, program, {}, "", build_two_add_ons};
}

// How many of its actions an unvxplex run reports done.
int actions_done(const RunResult& result) {
  int done = 0;
  for (std::size_t at = result.out.find(kDone); at != std::string::npos;
       at = result.out.find(kDone, at + 1)) {
    ++done;
  }
  return done;
}

struct PairResult {
  RunResult first;
  RunResult second;
  bool reached = false;  // the first run got to its pause while the second ran
  DriveFiles files;
};

// The first case paused at fsync number `fsync`, the second run from start to end meanwhile.
PairResult run_pair(const ProgramCase& first, const ProgramCase& second, std::size_t fsync) {
  ProgramFixture fixture(first);
  TempDrive logs;
  const std::string log = logs.host_path("first.log");
  PairResult pair;
  std::thread first_run(
      [&] { pair.first = fixture.run(pause_at("fsync", fsync, kPauseMicroseconds, log)); });
  pair.reached = wait_for_call(log, "fsync", fsync, kReachTimeoutSeconds);
  pair.second = fixture.run_beside(second);
  first_run.join();
  pair.files = fixture.c_files();
  EXPECT_EQ(fixture.outside_changes(), "");
  return pair;
}

// The files after `runs` are made one after the other on a fresh drive.
DriveFiles one_after_the_other(const std::vector<ProgramCase>& runs) {
  ProgramFixture fixture(runs.front());
  for (const ProgramCase& run : runs) {
    fixture.run_beside(run);
  }
  return fixture.c_files();
}

void expect_same_files(const DriveFiles& actual, const DriveFiles& expected,
                       const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    ASSERT_TRUE(actual.contains(path)) << path;
    EXPECT_EQ(actual.at(path), expected.at(path)) << path;
  }
  for (const auto& [path, bytes] : actual) {
    EXPECT_FALSE(path.find("~RF") != std::string::npos) << "left behind: " << path;
  }
}

struct UnvxplexPair {
  const char* name;
  int first_handles;  // the add-on directory the paused run handles; the other run has the other
  std::size_t fsync;  // 1, 2: the merge's file and directory; 3, 4: the type A insertion's
  int second_exit_code;
  int second_actions_done;
};

// The merge's fsyncs come first; a second run that meets the held start list or its temporary
// file fails its merge (exit 1), one that meets the held printer table file fails its
// conversion (exit 2) after its own merge is done.
const UnvxplexPair kUnvxplexPairs[] = {
    {"MergeBeingWritten_Vp1First", 1, 1, 1, 0},     {"MergeBeingWritten_Vp2First", 2, 1, 1, 0},
    {"MergeJustRenamed_Vp1First", 1, 2, 1, 0},      {"MergeJustRenamed_Vp2First", 2, 2, 1, 0},
    {"InsertionBeingWritten_Vp1First", 1, 3, 2, 1}, {"InsertionBeingWritten_Vp2First", 2, 3, 2, 1},
    {"InsertionJustRenamed_Vp1First", 1, 4, 2, 1},  {"InsertionJustRenamed_Vp2First", 2, 4, 2, 1},
};

void PrintTo(const UnvxplexPair& pair, std::ostream* out) {
  *out << pair.name;
}

class TwoUnvxplexRuns : public testing::TestWithParam<UnvxplexPair> {};

TEST_P(TwoUnvxplexRuns, TheSecondFailsWhereTheFirstHoldsAFileAndNoWorkIsLost) {
  if (!strace_usable()) {
    GTEST_SKIP() << "strace cannot trace a child here (ptrace not permitted); the first run is "
                    "held through it";
  }
  const UnvxplexPair& c = GetParam();
  const int second_handles = 3 - c.first_handles;
  const PairResult pair = run_pair(unvxplex_handling(c.first_handles, 2),
                                   unvxplex_handling(second_handles, 2), c.fsync);
  ASSERT_TRUE(pair.reached) << "the first run never reached its pause";
  EXPECT_EQ(pair.first.exit_code, 0) << pair.first.out;
  EXPECT_EQ(actions_done(pair.first), 2) << pair.first.out;
  EXPECT_EQ(pair.second.exit_code, c.second_exit_code) << pair.second.out;
  EXPECT_EQ(actions_done(pair.second), c.second_actions_done) << pair.second.out;
  const DriveFiles expected =
      one_after_the_other({unvxplex_handling(c.first_handles, actions_done(pair.first)),
                           unvxplex_handling(second_handles, actions_done(pair.second))});
  expect_same_files(pair.files, expected, {"CVN/VXSTRTLT.LD4", "CVN/PDTABLES.LD4"});
}

INSTANTIATE_TEST_SUITE_P(Offsets, TwoUnvxplexRuns, testing::ValuesIn(kUnvxplexPairs),
                         [](const testing::TestParamInfo<UnvxplexPair>& param) {
                           return std::string(param.param.name);
                         });

// A second vermark run while the first replaces the installed version file (fsync 1: the new
// file; 2: the directory, right after the rename) cannot hold the file, so it changes nothing.
TEST(TwoVermarkRuns, TheSecondChangesNothingWhileTheFirstReplacesTheFile) {
  if (!strace_usable()) {
    GTEST_SKIP() << "strace cannot trace a child here (ptrace not permitted)";
  }
  const ProgramCase vermark = program_case(ts::vermark_path());
  const DriveFiles alone = one_after_the_other({vermark});
  for (const std::size_t fsync : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "first run held at fsync " << fsync);
    const PairResult pair = run_pair(vermark, vermark, fsync);
    ASSERT_TRUE(pair.reached);
    EXPECT_EQ(pair.first.exit_code, 1);
    EXPECT_EQ(pair.second.exit_code, 0);
    expect_same_files(pair.files, alone, {"CVN/cvver.ld4"});
  }
}

// unvxplex and cvnsync share the drive but no file: each is held in its first replacement while
// the other runs, and both do all their work.
TEST(UnvxplexBesideCvnsync, BothCompleteWhileTheOtherIsHeld) {
  if (!strace_usable()) {
    GTEST_SKIP() << "strace cannot trace a child here (ptrace not permitted)";
  }
  const ProgramCase unvxplex = unvxplex_handling(1, 2);
  const ProgramCase cvnsync = program_case(ts::cvnsync_path());
  const DriveFiles expected = one_after_the_other({unvxplex, cvnsync});
  const std::vector<std::string> paths = {"CVN/VXSTRTLT.LD4", "CVN/PDTABLES.LD4",
                                          "C1CVN/SYBASRW.LD4"};
  for (const bool unvxplex_held : {true, false}) {
    SCOPED_TRACE(unvxplex_held ? "unvxplex held" : "cvnsync held");
    const PairResult pair =
        unvxplex_held ? run_pair(unvxplex, cvnsync, 1) : run_pair(cvnsync, unvxplex, 1);
    ASSERT_TRUE(pair.reached);
    EXPECT_EQ(pair.first.exit_code, 0);
    EXPECT_EQ(pair.second.exit_code, 0);
    expect_same_files(pair.files, expected, paths);
  }
}

}  // namespace
}  // namespace safety
