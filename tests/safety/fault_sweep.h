// Failing every I/O call of an operation in turn, through the sweep driver of the test support
// (fault_sweep_driver.h). The run without a fault also teaches what a complete run leaves
// behind; after each faulted run the drive must be in one of the end states the operation
// allows for the outcome it reported.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "testing/fault_plan.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/fault_sweep_driver.h"
#include "tests/support/temp_drive.h"

namespace safety {

using test_support::Bytes;
using test_support::DosOnDrive;
using test_support::TempDrive;

// Every file below a drive root: host path -> contents.
using DriveFiles = std::map<std::string, Bytes>;

DriveFiles files_of(const TempDrive& drive);

// What an operation reported, as one number (its result, conversion error or exit code), and
// its console output for the failure messages.
struct Outcome {
  int code = 0;
  std::string console;
};

// A state the files may be left in, and the outcome codes that may report it. `files` holds
// every file the operation may touch in that state; a path missing from it is a file that
// must not exist.
struct EndState {
  std::string name;
  DriveFiles files;
  std::set<int> codes;
};

struct Sweep {
  std::string name;
  // Host path of C:'s current directory ("" for the root).
  std::string current_directory;
  // Host path of a folder of the fixture that is drive A: as well ("" for no drive A:).
  std::string diskette;
  std::function<void(const TempDrive&)> build;
  std::function<Outcome(platform::Dos&)> run;
  // The states allowed, given the files before and after a run without faults and that run's
  // outcome.
  std::function<std::vector<EndState>(const DriveFiles& before, const DriveFiles& after,
                                      const Outcome& clean)>
      end_states;
  // Each touched file on its own either as before or as after the clean run, whatever the
  // outcome (for removals, which go on past a failure).
  bool files_independent = false;
};

using SweepCounts = test_support::SweepTally;

// The rules a sweep's runs are judged by, learnt from its clean run: the files watched (those
// present before or after it) and the states they may be left in.
class SweepRules {
 public:
  SweepRules(const Sweep& sweep, DriveFiles before, DriveFiles clean_after, const Outcome& clean);
  // Empty when `after` is a state the outcome `code` may report (with no code, a crash: any
  // state allowed at all), else why not.
  std::string judge(const DriveFiles& after, std::optional<int> code) const;

 private:
  bool files_independent_;
  DriveFiles before_;
  DriveFiles clean_after_;
  std::set<std::string> watched_;
  std::vector<EndState> states_;
};

// One run of a sweep's operation on a fresh fixture of some backend, with the calls `plan`
// names failed.
struct SweepRun {
  Outcome outcome;
  DriveFiles before;             // the files before the run (the run without a fault only)
  DriveFiles after;              // the files after it
  std::size_t calls = 0;         // the calls it made, counted as the backend fails them
  bool fault_reached = false;    // the planned call was made and failed
  std::size_t open_handles = 0;  // handles the drive model held at the end
  std::string problems;          // what else is wrong: the files unreadable, fsck findings, ...
};
using SweepRunner = std::function<SweepRun(const test_doubles::FaultPlan& plan)>;

// Runs the sweep on `runner`'s backend, reporting every broken run as a test failure.
SweepCounts run_sweep(const Sweep& sweep, const SweepRunner& runner);
// The same on folder drives, failing host calls.
SweepCounts run_sweep(const Sweep& sweep);

// The two states of a file replacement: untouched (reported by `failure_codes`) or complete
// (reported by the clean run's code).
std::vector<EndState> old_or_new(const DriveFiles& before, const DriveFiles& after,
                                 const Outcome& clean, std::set<int> failure_codes);

// The states of copies made into `targets` in that order, the first failure ending the run:
// for every k the first k targets as after the clean run and the rest as before. All copied is
// reported by `clean_code`, fewer by `failure_code`.
std::vector<EndState> copied_in_order(const DriveFiles& before, const DriveFiles& after,
                                      std::span<const std::string> targets, int clean_code,
                                      int failure_code);

// The states a failed marker step leaves behind: the version file at `path` installed as
// copied from `diskette`, with its final Ctrl-Z or (once the update-open got that far) without
// it, reported by `code`.
std::vector<EndState> installed_unmarked(const DriveFiles& before, const std::string& path,
                                         const Bytes& diskette, int code);

// Empty when `after`, restricted to `watched`, is one of `states` and that state may be
// reported by `code` (any state when there is no code: the process was killed), else why not.
std::string judge_end_state(const std::vector<EndState>& states, const DriveFiles& after,
                            std::optional<int> code, const std::set<std::string>& watched);

// Paths present in either.
std::set<std::string> paths_of(const DriveFiles& a, const DriveFiles& b);

// `files` restricted to the paths in `watched`.
DriveFiles restricted(const DriveFiles& files, const std::set<std::string>& watched);

}  // namespace safety
