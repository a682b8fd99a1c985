// unvxplex [d:]path: retires the Velloplex add-on from every directory of the current drive.
#include <string_view>
#include <vector>

#include "platform/start/help_flag.h"
#include "platform/start/host_setup.h"
#include "platform/start/program_start.h"
#include "platform/start/program_version.h"
#include "retire/command_line.h"
#include "retire/run.h"
#include "retire/run_state.h"

int main(int argc, char** argv) {
  constexpr std::string_view kName = "unvxplex";
  if (platform::refused_unknown_option(argc, argv, kName)) {
    return platform::kSetupFailedExitCode;
  }
  if (platform::asks_for_version(argc, argv)) {
    return platform::answer_flag(kName, platform::version_text(kName));
  }
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!arguments.empty() && arguments[0] == "--help") {
    return platform::answer_flag(kName, retire::help_text());
  }
  if (!arguments.empty() && platform::is_help_flag(arguments[0])) {
    return platform::answer_flag(kName, retire::usage_text());
  }
  platform::Console& console = platform::process_console();
  if (!retire::command_line_starts_run(arguments)) {
    console.write(retire::usage_text());  // the Part's usage case: exit 0 whatever becomes of it
    return 0;
  }
  return platform::run_on_process_drives(kName, argc, argv, [&](platform::Dos& dos) {
    retire::RunState state(dos, console);
    return retire::run(state, arguments[0]);
  });
}
