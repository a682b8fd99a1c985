#include "platform/folder/share_locks.h"

#include <vector>

#include "platform/dos/share_mode.h"

namespace platform {

DosError take_share_locks(HostFs& fs, HostHandle handle, Access access, Share share) {
  const std::vector<ShareClaim> claims = share_claims(access, share);
  for (const ShareClaim& claim : claims) {
    if (!fs.take_share_lock(handle, claim.mine)) {
      return kGeneralFailure;
    }
  }
  for (const ShareClaim& claim : claims) {
    bool held = false;
    if (!fs.share_lock_held_elsewhere(handle, claim.conflicts, held)) {
      return kGeneralFailure;
    }
    if (held) {
      return kSharingViolation;
    }
  }
  return kNoError;
}

}  // namespace platform
