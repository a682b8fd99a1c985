// Share modes among the processes that use this layer, kept as shared host locks on reserved
// byte ranges: each open holds a lock for every access it has (read, write) and for every
// access it denies to others. Compatibility mode shares like deny none.
#pragma once

#include "platform/dos/dos.h"
#include "platform/folder/host_fs.h"

namespace platform {

// Takes this open's locks, then checks that no other open file description holds a lock that
// conflicts with them: others denying what this open wants, or holding an access this open
// denies. Taking before checking means two opens that race can both fail, never both succeed.
// kNoError, kSharingViolation, or the failure of a host lock call (kGeneralFailure).
DosError take_share_locks(HostFs& fs, HostHandle handle, Access access, Share share);

}  // namespace platform
