#include <memory>

#include "cvnsync/master_propagation.h"
#include "cvnsync/usage.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/help_flag.h"
#include "platform/host_setup.h"
#include "platform/os2_family.h"
#include "platform/posix_host_fs.h"

int main(int argc, char** argv) {
  if (argc > 1 && platform::is_help_flag(argv[1])) {
    platform::StandardConsole console;
    console.write(cvnsync::usage_text());
    console.flush();
    return 0;
  }
  platform::PosixHostFs host;
  std::unique_ptr<platform::Dos> dos = platform::set_up_process_host(host);
  if (dos == nullptr) {
    return platform::kSetupFailedExitCode;
  }
  platform::os2::Family family(*dos);
  family.DosExit(platform::os2::kExitProcess, cvnsync::sync_working_directories(family));
}
