#include "platform/folder/share_locks.h"

#include <vector>

#include "platform/dos/share_mode.h"
#include "platform/process/trace.h"

namespace platform {

namespace {

// A lock call the host failed: general failure, its errno noted for the trace.
DosError host_lock_failure(const HostFs& fs) {
  trace::note_host_error(fs.last_errno(), kGeneralFailure);
  return kGeneralFailure;
}

}  // namespace

DosError take_share_locks(HostFs& fs, HostHandle handle, Access access, Share share) {
  const std::vector<ShareClaim> claims = share_claims(access, share);
  for (const ShareClaim& claim : claims) {
    if (!fs.take_share_lock(handle, claim.mine)) {
      return host_lock_failure(fs);
    }
  }
  for (const ShareClaim& claim : claims) {
    bool held = false;
    if (!fs.share_lock_held_elsewhere(handle, claim.conflicts, held)) {
      return host_lock_failure(fs);
    }
    if (held) {
      return kSharingViolation;
    }
  }
  return kNoError;
}

}  // namespace platform
