#include <memory>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/help_flag.h"
#include "platform/host_setup.h"
#include "platform/posix_host_fs.h"
#include "vermark/main_decision.h"
#include "vermark/usage.h"

int main(int argc, char** argv) {
  if (argc > 1 && platform::is_help_flag(argv[1])) {
    platform::StandardConsole console;
    console.write(vermark::usage_text());
    console.flush();
    return 0;
  }
  platform::PosixHostFs host;
  std::unique_ptr<platform::Dos> dos = platform::set_up_process_host(host);
  if (dos == nullptr) {
    return platform::kSetupFailedExitCode;
  }
  return vermark::main_decision(*dos);
}
