/*
 * Expresses a DOS open's access and share mode as locks on the host file and checks them against
 * those of other opens. claims_of() pairs each lock to take with the one that rules it out, and
 * take_share_locks() works through that list twice.
 */
#include "platform/share_mode.h"

#include <vector>

#include "platform/trace.h"

namespace platform {

namespace {

bool reads(Access access) {
  return access != Access::kWrite;
}
bool writes(Access access) {
  return access != Access::kRead;
}
bool denies_read(Share share) {
  return share == Share::kDenyRead || share == Share::kDenyReadWrite;
}
bool denies_write(Share share) {
  return share == Share::kDenyWrite || share == Share::kDenyReadWrite;
}

struct Claim {
  ShareLock mine;       // lock this open takes
  ShareLock conflicts;  // lock of another open that rules it out
};

// Reading with kDenyWrite takes kAccessRead and kDenyWrite, and conflicts with another's kDenyRead
// or kAccessWrite.
std::vector<Claim> claims_of(Access access, Share share) {
  std::vector<Claim> claims;
  if (reads(access)) {
    claims.push_back({ShareLock::kAccessRead, ShareLock::kDenyRead});
  }
  if (writes(access)) {
    claims.push_back({ShareLock::kAccessWrite, ShareLock::kDenyWrite});
  }
  if (denies_read(share)) {
    claims.push_back({ShareLock::kDenyRead, ShareLock::kAccessRead});
  }
  if (denies_write(share)) {
    claims.push_back({ShareLock::kDenyWrite, ShareLock::kAccessWrite});
  }
  return claims;
}

// A lock call the host failed: general failure, its errno noted for the trace.
DosError host_lock_failure(const HostFs& fs) {
  trace::note_host_error(fs.last_errno(), kGeneralFailure);
  return kGeneralFailure;
}

}  // namespace

DosError take_share_locks(HostFs& fs, HostHandle handle, Access access, Share share) {
  const std::vector<Claim> claims = claims_of(access, share);
  for (const Claim& claim : claims) {
    if (!fs.take_share_lock(handle, claim.mine)) {
      return host_lock_failure(fs);
    }
  }
  // Tested only after all own locks are taken: of two opens racing, at least one then sees the
  // other, whereas testing first could let both through. Locks already taken are not released
  // here.
  for (const Claim& claim : claims) {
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
