// How a failed host call of a folder drive reads in DOS terms.
#pragma once

#include "platform/dos/dos_error.h"

namespace platform {

// The DOS error closest to the host's errno value; `fallback` for one with no closer code.
DosError dos_error_of(int error_number, DosError fallback);

// A directory that cannot be listed: gone is "path not found", anything else is a failure.
DosError directory_error(int error_number);

}  // namespace platform
