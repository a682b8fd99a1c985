// Walks of cluster chains, every step checked: a chain ends at an end-of-chain mark, and a
// free cluster (0), the reserved number 1, a bad-cluster mark or a number past the end of the
// volume inside it is damage (general failure). No walk takes more steps than the volume has
// clusters, so a chain that loops is damage too, found in bounded time.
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

class ClusterChain {
 public:
  ClusterChain(FatTable& fat, const VolumeGeometry& geometry, VolumeFault& fault)
      : fat_(fat), geometry_(geometry), fault_(fault) {}

  // The cluster after `cluster`, or 0 when `cluster` ends its chain.
  bool next(std::uint32_t cluster, std::uint32_t& following);
  // The `index`th cluster of the chain that starts at `first` (0 when the chain is shorter).
  bool at(std::uint32_t first, std::uint32_t index, std::uint32_t& cluster);
  // As at(), going on from `cursor` when it lies on the way, and leaving it at the result.
  bool seek(std::uint32_t first, std::uint32_t index, ChainCursor& cursor, std::uint32_t& cluster);
  // The number of clusters of the chain and its last one (0 and 0 for first 0).
  bool measure(std::uint32_t first, std::uint32_t& count, std::uint32_t& last);
  // Frees every cluster of the chain from `first` on.
  bool free_from(std::uint32_t first);
  // Allocates one free cluster, marks it as the end of a chain and, with `previous` not 0,
  // links `previous` to it.
  bool append(std::uint32_t previous, std::uint32_t& cluster);
  // Makes `next` follow `previous`.
  bool link(std::uint32_t previous, std::uint32_t next) { return fat_.set(previous, next); }

 private:
  FatTable& fat_;
  const VolumeGeometry& geometry_;
  VolumeFault& fault_;
};

}  // namespace platform::image
