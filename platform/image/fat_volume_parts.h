// The private parts of FatVolume: an open file's shared state, a handle, a found entry.
#pragma once

#include <vector>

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
  // The file's own clusters: as many of the chain as its size covers. A chain that runs on
  // past them (lost clusters, or damage reaching into another file's) is never the file's.
  std::uint32_t linked_count = 0;
  std::uint32_t linked_last = 0;
  // Clusters allocated for writes since the last commit, chained but not yet reached from the
  // entry: a crash leaves them lost, never reachable with content not yet written.
  std::uint32_t tail_first = 0;
  std::uint32_t tail_last = 0;
  std::uint32_t tail_count = 0;
  ChainCursor tail_cursor;
  ChainCursor cursor;  // in the linked chain
  // Bytes appended to clusters that held none of the file's bytes, not yet written: a run of
  // clusters that follow each other on the volume, written in one device call when the buffer
  // is full, and before the file is read, committed or written anywhere else. While bytes are
  // pending they are the only bytes of the file in those clusters.
  std::vector<std::uint8_t> pending;   // zeros past pending_count
  std::uint32_t pending_first = 0;     // the run's first cluster; 0: nothing pending
  std::uint64_t pending_position = 0;  // in the file, of the run's first byte
  std::size_t pending_count = 0;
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
  std::uint32_t cluster = 0;
  std::uint32_t within = 0;  // offset in the cluster
  std::uint64_t sector = 0;
  std::uint32_t offset = 0;  // within the sector
  std::size_t count = 0;
  bool whole_sectors = false;
};

}  // namespace platform::image
