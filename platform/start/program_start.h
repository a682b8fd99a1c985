// The start shared by the programs that take no arguments: a help flag as the first argument
// prints the usage and ends the program with 0 before the drives are looked at; a host that is
// not set up ends it with kSetupFailedExitCode; otherwise the program runs on the process's Dos.
#pragma once

#include <string_view>

#include "platform/dos/dos.h"

namespace platform {

using Program = int (*)(Dos& dos);

// The exit code: 0 after the usage, kSetupFailedExitCode, or what `program` returns.
int start_program(int argc, char** argv, std::string_view usage, Program program);

}  // namespace platform
