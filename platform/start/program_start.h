// How the programs start. A help flag or "--version" as the first argument is answered (usage
// or version on standard output, exit 0) before the drives are looked at; then interrupted
// runs are made to remove their temporaries (interruption.h), the drives are set up from the
// environment (a host that is not set up ends the program with kSetupFailedExitCode), the trace
// begins when DOS_TRACE asks for one, and the program runs on the process's Dos.
#pragma once

#include <functional>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/runtime/console.h"

namespace platform {

using Program = std::function<int(Dos& dos)>;

// Standard output and input of the process; what is written to it is written out at the
// latest when the process ends.
Console& process_console();

// True when the first argument is "--version"; the version line of `name` is then printed.
bool answered_version_flag(int argc, char** argv, std::string_view name);

// The run of program `name` once its command line asks for one. The exit code:
// kSetupFailedExitCode, or what `program` returns on the process's drives.
int run_on_process_drives(std::string_view name, int argc, char** argv, const Program& program);

// For the programs that take no arguments. The exit code: 0 after the usage or the version,
// else as run_on_process_drives.
int start_program(int argc, char** argv, std::string_view name, std::string_view usage,
                  const Program& program);

}  // namespace platform
