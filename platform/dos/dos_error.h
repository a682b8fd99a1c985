// DOS error codes as the layer reports them.
//
// Error rule of the objects the programs call (Dos, TextFile, ReplacementFile, the OS/2 family
// calls): an operation returns true (or a count or value) on success and false on failure;
// after a failure the reason is the DOS error code held by the object that failed
// (Dos::last_error(), TextFile::last_error()); the OS/2 calls return the code itself. Out-values
// are defined only on success. No operation throws. The seams below them state their own rule
// at the top of their header (drive.h, host_fs.h, block_device.h, console.h, and those of
// platform/process).
#pragma once

#include <cstdint>

namespace platform {

enum DosError : std::uint16_t {
  kNoError = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInvalidAccess = 12,
  kInvalidDrive = 15,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kWriteProtect = 19,  // a drive over a write-protected image; folder drives never report it
  kDriveNotReady = 21,
  kWriteFault = 29,
  kReadFault = 30,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kFileExists = 80,
};

}  // namespace platform
