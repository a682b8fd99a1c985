#include "platform/dos/share_mode.h"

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

}  // namespace

std::vector<ShareClaim> share_claims(Access access, Share share) {
  std::vector<ShareClaim> claims;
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

}  // namespace platform
