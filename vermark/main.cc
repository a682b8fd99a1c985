// vermark: installs the version file and marks it (exit codes in main_decision.h).
#include "platform/start/program_start.h"
#include "vermark/main_decision.h"
#include "vermark/usage.h"

int main(int argc, char** argv) {
  return platform::start_program(argc, argv, "vermark", vermark::usage_text(),
                                 vermark::main_decision);
}
