#pragma once

#include "platform/runtime/os2_family.h"

namespace cvnsync {

inline constexpr platform::os2::USHORT kCopyBufferSize = 2048;

// Copies the master file over the existing file `target`. Both are opened as existing files
// denying others write access; the target stays open throughout, which proves it writable and
// keeps others from writing it. The content goes to a replacement of the target, so a failed
// copy leaves the target as it was, and a kept one is byte for byte the master with the
// target's DOS attributes, owner, group, mode and extended attributes. The master is closed
// before the target, and the target only once its replacement is in place.
bool copy_master_file(platform::os2::Family& family, const char* target);

}  // namespace cvnsync
