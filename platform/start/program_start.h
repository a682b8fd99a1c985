// How the programs start. An option that no program knows is refused first (one line on
// standard error, exit 3, nothing touched); a help flag or "--version" as the first argument is
// answered (usage or version on standard output, exit 0, or exit 3 when it cannot be written)
// before the drives are looked at; then interrupted
// runs are made to remove their temporaries (interruption.h), the drives are set up from the
// environment (a host that is not set up ends the program with kSetupFailedExitCode), a signal
// waits for a safe point when a drive removes its temporaries itself (an image), the trace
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

// True, after one line on standard error naming it, when an argument in any position begins
// with "--" and is neither "--help" nor "--version"; the program then exits with
// kSetupFailedExitCode.
bool refused_unknown_option(int argc, char** argv, std::string_view name);

// True when the first argument is "--version".
bool asks_for_version(int argc, char** argv);

// Writes the answer to a help flag or "--version" out at once. The exit code: 0, or
// kSetupFailedExitCode after a line on standard error when standard output cannot take it.
int answer_flag(std::string_view name, std::string_view text);

// The run of program `name` once its command line asks for one. The exit code:
// kSetupFailedExitCode, or what `program` returns on the process's drives.
int run_on_process_drives(std::string_view name, int argc, char** argv, const Program& program);

// For the programs that take no arguments. The exit code: as answer_flag for the usage or the
// version, kSetupFailedExitCode for an unknown option, else as run_on_process_drives.
int start_program(int argc, char** argv, std::string_view name, std::string_view usage,
                  const Program& program);

}  // namespace platform
