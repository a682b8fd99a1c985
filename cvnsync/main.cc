// cvnsync: copies the master file into every working directory of the current drive.
#include "cvnsync/master_propagation.h"
#include "cvnsync/usage.h"
#include "platform/runtime/os2_family.h"
#include "platform/start/program_start.h"

namespace {

// The run ends through DosExit, as a family program's does.
int sync_and_exit(platform::Dos& dos) {
  platform::os2::Family family(dos);
  family.DosExit(platform::os2::kExitProcess, cvnsync::sync_working_directories(family));
}

}  // namespace

int main(int argc, char** argv) {
  return platform::start_program(argc, argv, "cvnsync", cvnsync::usage_text(), sync_and_exit);
}
