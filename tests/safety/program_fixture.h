// End-to-end runs of a built program on a fixture drive, killed or starved of disk space at a
// chosen point. Drive C: is the directory "c" of a TempDrive and drive A: its directory
// "floppy"; a file outside both lets a run prove that nothing outside the drives was touched.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/safety/fault_sweep.h"
#include "tests/support/drive_backend.h"
#include "tests/support/temp_drive.h"

namespace safety {

using test_support::RunResult;

struct ProgramCase {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  std::string input;
  // Lays out drive C: (paths relative to it) and A: (paths below "../floppy/").
  std::function<void(const TempDrive& c_drive_parent)> build;
};

// One fresh fixture: the drives, and a sentinel outside them.
class ProgramFixture {
 public:
  explicit ProgramFixture(const ProgramCase& program_case);

  // Runs the program, behind `wrapper` (a command and its arguments, the program's command
  // line appended) when one is given. `file_size_limit` caps every file the program writes.
  RunResult run(const std::vector<std::string>& wrapper = {},
                std::optional<std::size_t> file_size_limit = std::nullopt) const;
  // Runs the program, arguments and input of `other` on this fixture's drives.
  RunResult run_beside(const ProgramCase& other, const std::vector<std::string>& wrapper = {},
                       std::optional<std::size_t> file_size_limit = std::nullopt) const;

  // Runs the program without faults on `backend` (drive_backend.h): C: and A: as images, or
  // A: alone as a diskette image; afterwards the folders show what the images hold.
  RunResult run_on(const test_support::DriveBackend& backend,
                   const std::vector<std::string>& wrapper = {}) const;

  // Files of drive C:, paths relative to its root.
  DriveFiles c_files() const;
  // Empty when everything outside drive C: is as the fixture laid it out, else what changed.
  std::string outside_changes() const;

  const TempDrive& drive() const { return drive_; }

 private:
  // Files of the fixture that lie outside drive C: (drive A: and the sentinel).
  DriveFiles outside_files() const;

  const ProgramCase& case_;
  TempDrive drive_;
  DriveFiles outside_before_;
};

// Whether strace can trace and inject here (ptrace may be forbidden in a container).
bool strace_usable();
// Whether prlimit is there to cap a child's file size.
bool prlimit_usable();

// The strace log of a run without faults, tracing `names`, file descriptors shown with their
// paths ("3</tmp/.../FILE>").
std::string trace_of(const ProgramCase& program_case, const std::vector<std::string>& names);

// Counts of the system calls `names` made by a run without faults, by name.
std::map<std::string, std::size_t> count_system_calls(const ProgramCase& program_case,
                                                      const std::vector<std::string>& names);

// Every point from 1 to `count` when there are at most `limit`, else `limit` points spread
// over them, the first and the last included.
std::vector<std::size_t> spread_points(std::size_t count, std::size_t limit);

// strace arguments that make call number `n` of `system_call` kill the process, or fail with
// `error` (an errno name such as "ENOSPC") from call `n` on.
std::vector<std::string> kill_at(const std::string& system_call, std::size_t n);
// strace arguments that send `signal` (a name such as "SIGTERM") at call number `n` of
// `system_call`; the call itself is made.
std::vector<std::string> signal_at(const std::string& system_call, std::size_t n,
                                   const std::string& signal);
std::vector<std::string> fail_from(const std::string& system_call, std::size_t n,
                                   const std::string& error);

// strace arguments that hold the process for `microseconds` as it enters call number `n` of
// `system_call`, logging each call of that name to `log` as it is entered.
std::vector<std::string> pause_at(const std::string& system_call, std::size_t n,
                                  unsigned microseconds, const std::string& log);
// Waits until `log` (as pause_at writes it) shows call number `n` of `system_call` entered;
// false after `timeout_seconds`.
bool wait_for_call(const std::string& log, const std::string& system_call, std::size_t n,
                   unsigned timeout_seconds);

bool killed(const RunResult& result);

}  // namespace safety
