// Walks of cluster chains, every step checked: a chain ends at an end-of-chain mark, and a
// free cluster (0), the reserved number 1, a bad-cluster mark or a number past the end of the
// volume inside it is damage (general failure). A loop is found in bounded time (Brent's
// cycle detection, no memory per cluster), so a damaged chain never makes a walk endless.
// A call that fails returns its reason (the FAT table's, or general failure for damage); its
// out-values then hold nothing to rely on.
#pragma once

#include <cstdint>

#include "platform/image/fat_table.h"

namespace platform::image {

// Where a walk of one chain got to last, so that the next walk to a later cluster goes on from
// there instead of from the chain's start.
struct ChainCursor {
  std::uint32_t index = 0;
  std::uint32_t cluster = 0;  // 0: nothing remembered
};

// What a walk of at most `limit` clusters found: the clusters it could count before the chain
// ended, before the limit, or before damage (a bad link among them, or a cluster among them
// met a second time).
struct ChainWalk {
  std::uint32_t count = 0;
  std::uint32_t last = 0;  // the last of those clusters (0 when there are none)
  bool damaged = false;
};

class ClusterChain {
 public:
  ClusterChain(FatTable& fat, const VolumeGeometry& geometry) : fat_(fat), geometry_(geometry) {}

  // The cluster after `cluster`, or 0 when `cluster` ends its chain.
  FatResult next(std::uint32_t cluster, std::uint32_t& following);
  // As at(), going on from `cursor` when it lies on the way, and leaving it at the result;
  // 0 when the chain is shorter.
  FatResult seek(std::uint32_t first, std::uint32_t index, ChainCursor& cursor,
                 std::uint32_t& cluster);
  // Walks at most `limit` clusters from `first` (nothing for first 0); fails only when the
  // device fails, damage is reported in `walk`.
  FatResult walk(std::uint32_t first, std::uint32_t limit, ChainWalk& walk);
  // The number of clusters of the whole chain and its last one (0 and 0 for first 0); damage
  // is a general failure.
  FatResult measure(std::uint32_t first, std::uint32_t& count, std::uint32_t& last);
  // Frees at most `count` clusters of the chain from `first` on: a file's own clusters, as far
  // as its size covers them. Stops early, without failing, at the end of the chain, at a number
  // that is no cluster of the volume, and at a cluster that is free or marked bad (so also when
  // a loop comes back to a cluster freed here): what lies beyond is left allocated.
  FatResult free_clusters(std::uint32_t first, std::uint32_t count);
  // Allocates one free cluster, marks it as the end of a chain and, with `previous` not 0,
  // links `previous` to it.
  FatResult append(std::uint32_t previous, std::uint32_t& cluster);
  // Makes `next` follow `previous`.
  FatResult link(std::uint32_t previous, std::uint32_t next) { return fat_.set(previous, next); }

 private:
  enum class Step { kNext, kEnd, kDamaged };
  FatResult step(std::uint32_t cluster, std::uint32_t& following, Step& kind);
  FatResult advance(std::uint32_t& cluster, std::uint32_t steps);
  FatResult loop_entry_count(std::uint32_t first, std::uint32_t loop_length, std::uint32_t limit,
                             ChainWalk& walk);

  FatTable& fat_;
  const VolumeGeometry& geometry_;
};

}  // namespace platform::image
