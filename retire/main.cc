// unvxplex [d:]path: retires the Velloplex add-on from every directory of the current drive.
#include <string_view>
#include <vector>

#include "platform/start/program_start.h"
#include "retire/command_line.h"
#include "retire/run.h"
#include "retire/run_state.h"

int main(int argc, char** argv) {
  if (platform::answered_version_flag(argc, argv, "unvxplex")) {
    return 0;
  }
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  platform::Console& console = platform::process_console();
  if (!retire::command_line_starts_run(arguments)) {
    console.write(retire::usage_text());
    return 0;
  }
  return platform::run_on_process_drives("unvxplex", argc, argv, [&](platform::Dos& dos) {
    retire::RunState state(dos, console);
    return retire::run(state, arguments[0]);
  });
}
