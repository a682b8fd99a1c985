// The start the programs share. A help flag or "--version" as the first argument is answered
// (usage or version on standard output, exit 0) before the drives are looked at; a host that
// is not set up ends the program with kSetupFailedExitCode; otherwise the program runs on the
// process's Dos.
#pragma once

#include <memory>
#include <string_view>

#include "platform/dos.h"
#include "platform/host_fs.h"

namespace platform {

using Program = int (*)(Dos& dos);

// True when the first argument is "--version"; the version line of `name` is then printed.
bool answered_version_flag(int argc, char** argv, std::string_view name);

// The start of a run of program `name`, once its command line asks for one: interrupted runs
// remove their temporaries (interruption.h), and the host is set up from the process's
// environment. nullptr after the set-up's one line on standard error.
std::unique_ptr<Dos> begin_run(HostFs& host, std::string_view name, int argc, char** argv);

// For the programs that take no arguments. The exit code: 0 after the usage or the version,
// kSetupFailedExitCode, or what `program` returns.
int start_program(int argc, char** argv, std::string_view name, std::string_view usage,
                  Program program);

}  // namespace platform
