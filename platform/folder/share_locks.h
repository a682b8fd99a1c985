// A folder drive keeps share-mode claims (share_mode.h) as shared host locks on reserved byte
// ranges, so that they hold among all the processes on the host that use this layer.
#pragma once

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_types.h"
#include "platform/folder/host_fs.h"

namespace platform {

// Takes this open's locks, then checks that no other open file description holds a lock that
// conflicts with them. Taking before checking means two opens that race can both fail, never
// both succeed. kNoError, kSharingViolation, or the failure of a host lock call
// (kGeneralFailure).
DosError take_share_locks(HostFs& fs, HostHandle handle, Access access, Share share);

}  // namespace platform
