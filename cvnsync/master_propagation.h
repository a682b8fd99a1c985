#pragma once

#include "platform/runtime/os2_family.h"

namespace cvnsync {

// Exit codes of cvnsync.
inline constexpr platform::os2::USHORT kExitDone = 0;
inline constexpr platform::os2::USHORT kExitFailed = 1;

// Copies the master file over "SYBASRW.LD4" in every working directory "\??CVN" of the
// current drive that holds it as a plain file. Returns the exit code: kExitDone when the search
// found nothing (file not found) or every copy succeeded, kExitFailed when the first search
// failed otherwise, at the first failed copy or target that cannot be queried (which ends the
// run at once), or when the search ended in a failure other than "no more files".
platform::os2::USHORT sync_working_directories(platform::os2::Family& family);

}  // namespace cvnsync
