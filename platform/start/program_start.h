// How the programs start. The process's console; the drives set up from the environment, with
// exit code kSetupFailedExitCode when they cannot be; and, for the programs that take no
// arguments, a help flag as the first argument that prints the usage and ends the program with
// 0 before the drives are looked at.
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

// The exit code: kSetupFailedExitCode, or what `program` returns on the process's drives.
int run_on_process_drives(const Program& program);

// The exit code: 0 after the usage, else as run_on_process_drives.
int start_program(int argc, char** argv, std::string_view usage, const Program& program);

}  // namespace platform
