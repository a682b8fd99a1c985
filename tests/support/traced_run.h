// Running a built program with DOS_TRACE set, and reading what the trace says of the run.
#pragma once

#include <string>

#include "tests/support/temp_drive.h"

namespace test_support {

struct TracedRun {
  RunResult result;
  std::string trace;
};

// The trace goes to a file outside every drive.
TracedRun run_traced(const std::string& program, RunOptions options);

// The line of the call that ended a failed run: the last call that failed, provided that
// every later line is the clean-up of a run that ends (a close, a removal, DosExit); "" when
// the trace names no such call.
std::string failing_call(const std::string& trace);

}  // namespace test_support
