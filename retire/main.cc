// unvxplex [d:]path: retires the Velloplex add-on from every directory of the current drive.
#include <memory>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/host_setup.h"
#include "platform/posix_host_fs.h"
#include "platform/program_start.h"
#include "retire/command_line.h"
#include "retire/run.h"
#include "retire/run_state.h"

int main(int argc, char** argv) {
  if (platform::answered_version_flag(argc, argv, "unvxplex")) {
    return 0;
  }
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  platform::StandardConsole console;
  if (!retire::command_line_starts_run(arguments)) {
    console.write(retire::usage_text());
    return 0;
  }
  platform::PosixHostFs host;
  const std::unique_ptr<platform::Dos> dos = platform::begin_run(host, "unvxplex", argc, argv);
  if (dos == nullptr) {
    return platform::kSetupFailedExitCode;
  }
  retire::RunState state(*dos, console);
  return retire::run(state, arguments[0]);
}
