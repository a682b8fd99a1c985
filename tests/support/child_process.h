// Starting a built program as a child process with pipes for its standard streams, and
// collecting how it ended: the part that run_program() and run_dialog() share.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/temp_drive.h"

namespace test_support {

struct ChildProcess {
  pid_t pid = -1;
  int input = -1;   // write end of its standard input; -1 when that is /dev/null
  int output = -1;  // read ends of its standard output and error
  int error = -1;
};

// With `input_pipe` false the child reads /dev/null. SIGPIPE is ignored in the test process,
// so a child that closes its input early does not end the test.
ChildProcess start_child(const std::string& program, const RunOptions& options, bool input_pipe);

// Appends what a pipe holds; false once it is closed.
bool drain_pipe(int fd, std::string& to);

// Closes what is still open, waits for the child and records its exit code or signal.
void finish_child(ChildProcess& child, RunResult& result);

}  // namespace test_support
