#include "platform/start/program_start.h"

#include <memory>

#include "platform/runtime/console.h"
#include "platform/start/help_flag.h"
#include "platform/start/host_setup.h"
#include "platform/linux/posix_host_fs.h"

namespace platform {

int start_program(int argc, char** argv, std::string_view usage, Program program) {
  if (argc > 1 && is_help_flag(argv[1])) {
    StandardConsole console;
    console.write(usage);
    return 0;
  }
  PosixHostFs host;
  const std::unique_ptr<Dos> dos = set_up_process_host(host);
  if (dos == nullptr) {
    return kSetupFailedExitCode;
  }
  return program(*dos);
}

}  // namespace platform
