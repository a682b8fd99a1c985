#include "platform/start/program_start.h"

#include <memory>

#include "platform/linux/posix_host_fs.h"
#include "platform/linux/standard_console.h"
#include "platform/start/help_flag.h"
#include "platform/start/host_setup.h"

namespace platform {

Console& process_console() {
  static StandardConsole console;
  return console;
}

int run_on_process_drives(const Program& program) {
  PosixHostFs host;
  const std::unique_ptr<Dos> dos = set_up_process_host(host);
  if (dos == nullptr) {
    return kSetupFailedExitCode;
  }
  return program(*dos);
}

int start_program(int argc, char** argv, std::string_view usage, const Program& program) {
  if (argc > 1 && is_help_flag(argv[1])) {
    process_console().write(usage);
    return 0;
  }
  return run_on_process_drives(program);
}

}  // namespace platform
