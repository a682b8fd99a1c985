#include "platform/program_start.h"

#include "platform/console.h"
#include "platform/help_flag.h"
#include "platform/host_setup.h"
#include "platform/interruption.h"
#include "platform/posix_host_fs.h"
#include "platform/program_version.h"

namespace platform {

bool answered_version_flag(int argc, char** argv, std::string_view name) {
  if (argc < 2 || !is_version_flag(argv[1])) {
    return false;
  }
  StandardConsole console;
  console.write(version_text(name));
  return true;
}

std::unique_ptr<Dos> begin_run(HostFs& host, std::string_view name, int argc, char** argv) {
  static_cast<void>(argc);
  static_cast<void>(argv);
  interruption::install_handlers();
  return set_up_process_host(host, name);
}

int start_program(int argc, char** argv, std::string_view name, std::string_view usage,
                  Program program) {
  if (answered_version_flag(argc, argv, name)) {
    return 0;
  }
  if (argc > 1 && is_help_flag(argv[1])) {
    StandardConsole console;
    console.write(usage);
    return 0;
  }
  PosixHostFs host;
  const std::unique_ptr<Dos> dos = begin_run(host, name, argc, argv);
  if (dos == nullptr) {
    return kSetupFailedExitCode;
  }
  return program(*dos);
}

}  // namespace platform
