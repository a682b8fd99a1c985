// The private parts of FatVolume: an open file's shared state, a handle, a found entry.
#pragma once

#include "platform/image/fat_volume.h"

namespace platform::image {

// What every handle of one file shares. A node is attached to its entry until the entry is
// removed or replaced; a detached node still owns its clusters until its last handle closes.
struct FatVolume::Node {
  bool attached = true;
  DirectoryId directory = 0;
  std::uint32_t slot = 0;
  std::uint32_t first = 0;  // the chain the entry reaches (0: none)
  std::uint32_t size = 0;
  bool chain_measured = false;
  std::uint32_t linked_count = 0;  // valid once measured
  std::uint32_t linked_last = 0;
  // Clusters allocated for writes since the last commit, chained but not yet reached from the
  // entry: a crash leaves them lost, never reachable with content not yet written.
  std::uint32_t tail_first = 0;
  std::uint32_t tail_last = 0;
  std::uint32_t tail_count = 0;
  ChainCursor tail_cursor;
  ChainCursor cursor;  // in the linked chain
  std::uint32_t handles = 0;
  bool entry_dirty = false;  // size, first cluster or write time not yet in the entry
  bool written = false;
};

struct FatVolume::Handle {
  Node* node = nullptr;
  std::uint32_t position = 0;
  bool writable = false;
};

struct FatVolume::Found {
  DirectoryId directory = 0;
  std::uint32_t slot = 0;
  SlotPlace place;
  DirectoryEntry entry;
};

// A run of a file's bytes inside one cluster.
struct FatVolume::Piece {
  std::uint64_t position = 0;  // in the file
  std::uint64_t sector = 0;
  std::uint32_t offset = 0;  // within the sector
  std::size_t count = 0;
  bool whole_sectors = false;
};

}  // namespace platform::image
