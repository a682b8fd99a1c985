// Share modes, as claims: each open claims every access it has (read, write) and every access
// it denies to others (deny read, deny write), and is refused when another open holds a claim
// that rules one of its own out. Compatibility mode shares like deny none. How the claims are
// kept is the drive's business (a folder drive keeps them as host locks).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dos/dos_types.h"

namespace platform {

enum class ShareLock : std::uint8_t { kAccessRead, kAccessWrite, kDenyRead, kDenyWrite };

struct ShareClaim {
  ShareLock mine;       // the claim this open holds
  ShareLock conflicts;  // the claim of another open that rules it out
};

std::vector<ShareClaim> share_claims(Access access, Share share);

}  // namespace platform
