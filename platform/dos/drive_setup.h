// The drives a Dos is made with: for each letter whether it exists, the drive when it is ready
// (a drive that exists without one is not ready), and its current directory.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/dos/dos_types.h"
#include "platform/dos/drive.h"

namespace platform {

struct MountedDrive {
  bool exists = false;
  std::unique_ptr<Drive> drive;  // null for a drive that exists but is not ready
  std::string directory;         // current directory below the root, DOS form: "" or "WORK\\SUB"
};

struct DriveSetup {
  std::array<MountedDrive, kDriveCount> drives;
  int current_drive = 2;  // C:
};

}  // namespace platform
