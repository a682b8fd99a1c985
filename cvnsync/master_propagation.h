#pragma once

#include "platform/os2_family.h"

namespace cvnsync {

// Exit codes of cvnsync.
inline constexpr platform::os2::USHORT kExitDone = 0;
inline constexpr platform::os2::USHORT kExitFailed = 1;

// Copies the master file over "SYBASRW.LD4" in every working directory "\??CVN" of the
// current drive that holds it as a plain file. Returns the exit code: kExitDone when the search
// found nothing (file not found) or every copy succeeded, kExitFailed when the first search
// failed otherwise or at the first failed copy, which ends the run at once.
platform::os2::USHORT sync_working_directories(platform::os2::Family& family);

}  // namespace cvnsync
