// DOS error codes as the layer reports them.
//
// Error contract of the whole layer: every operation returns true (or a count or value) on
// success and false on failure; after a failure the reason is the DOS error code held by the
// object that failed (Dos::last_error(), TextFile::last_error()). Out-values are defined only
// on success. No operation throws.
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
  kDriveNotReady = 21,
  kWriteFault = 29,
  kReadFault = 30,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kFileExists = 80,
};

}  // namespace platform
