// Making the process's Dos from its environment; the one place where drives are built. DOS_DRIVE_X
// names the host directory of drive X (or its disk image), DOS_CWD_X the current directory of a
// drive, DOS_CURRENT_DRIVE the current drive, DOS_PARTITION_X the partition of an image drive
// (image_drives.h); without DOS_CURRENT_DRIVE the current drive is the one whose root holds
// the working directory, and without any DOS_DRIVE_ variable the working directory is drive C:.
// A host that is not set up yields one line of diagnosis; the program then prints it to
// standard error and exits with code 3.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/folder/host_fs.h"
#include "platform/start/host_backend.h"

namespace platform {

inline constexpr int kSetupFailedExitCode = 3;

// nullptr and `error` set when the host is not set up. The drives work through `fs`, which
// must outlive the Dos.
std::unique_ptr<Dos> set_up_host(HostFs& fs, const Environment& environment,
                                 const std::string& working_directory, std::string& error);

// The usual start of a program: set up from the process's own environment; on failure prints
// the line, after the name of the program, to standard error and returns nullptr (the caller
// exits with kSetupFailedExitCode).
std::unique_ptr<Dos> set_up_process_host(HostFs& fs, std::string_view program);

}  // namespace platform
