// The reason of the last failure inside one volume, shared by its parts: each part that fails
// records a DOS error here and returns false, and the volume reports it.
#pragma once

#include "platform/dos_error.h"

namespace platform::image {

// DOS's "write protect" error, which the folder drives never report.
inline constexpr DosError kWriteProtect = static_cast<DosError>(19);

struct VolumeFault {
  DosError error = kNoError;

  // Records `code` and returns false, so a failing step reads `return fault.fail(...)`.
  bool fail(DosError code) {
    error = code;
    return false;
  }
};

}  // namespace platform::image
