// Making the process's Dos from its environment: DOS_DRIVE_X names the host directory of drive
// X, DOS_CWD_X the current directory of a drive that is not the current one; without any
// DOS_DRIVE_ variable the working directory is drive C:. A host that is not set up yields one
// line of diagnosis; the program then prints it to standard error and exits with code 3.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/host_fs.h"

namespace platform {

inline constexpr int kDriveCount = 26;
inline constexpr int kSetupFailedExitCode = 3;

struct DriveSetup {
  struct Drive {
    bool exists = false;
    bool ready = false;     // its root could be opened as a directory
    int root = -1;          // HostFs root id when ready
    std::string directory;  // current directory below the root, DOS form: "" or "WORK\\SUB"
  };
  std::array<Drive, kDriveCount> drives;
  int current_drive = 2;  // C:
};

using Environment = std::map<std::string, std::string>;

// nullptr and `error` set when the host is not set up.
std::unique_ptr<Dos> set_up_host(HostFs& fs, const Environment& environment,
                                 const std::string& working_directory, std::string& error);

// The usual start of a program: set up from the process's own environment; on failure prints
// the line, after the name of the program, to standard error and returns nullptr (the caller
// exits with kSetupFailedExitCode).
std::unique_ptr<Dos> set_up_process_host(HostFs& fs, std::string_view program);

}  // namespace platform
