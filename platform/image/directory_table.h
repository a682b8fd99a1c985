// The slots of one directory by index: the fixed root directory of FAT12/16, or the clusters of
// a directory's chain (the FAT32 root included). A directory holds at most kMaxSlots slots, so
// no walk of one, however damaged, is unbounded.
// A call that fails returns its reason: read or write fault when the sector cache fails, general
// failure for a damaged chain, access denied for a directory that cannot grow; its out-values
// then hold nothing to rely on.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/cluster_chain.h"
#include "platform/image/directory_slots.h"
#include "platform/image/fat_result.h"
#include "platform/image/sector_cache.h"

namespace platform::image {

// A directory by its first cluster; 0 is the root directory (also on FAT32, and as a ".."
// entry names it).
using DirectoryId = std::uint32_t;
inline constexpr DirectoryId kRootDirectory = 0;
// What a subdirectory entry whose start is no cluster of the volume names: no slot of it can be
// read.
inline constexpr DirectoryId kDamagedDirectory = 0xFFFFFFFF;

struct SlotPlace {
  std::uint64_t sector = 0;
  std::size_t offset = 0;
};

class DirectoryTable {
 public:
  static constexpr std::uint32_t kMaxSlots = 65536;

  DirectoryTable(SectorCache& cache, ClusterChain& chain, const VolumeGeometry& geometry)
      : cache_(cache), chain_(chain), geometry_(geometry) {}

  // Where slot `index` lies; `exists` false when the directory ends before it.
  FatResult locate(DirectoryId directory, std::uint32_t index, SlotPlace& place, bool& exists);
  FatResult read(DirectoryId directory, std::uint32_t index, DirectoryEntry& entry, bool& exists);
  // Slot `index` and the slots after it in the same sector, read at once: `slots` shows their
  // cached bytes (valid until the next call to the table or the cache), `place` is where slot
  // `index` lies. `exists` false when
  // the directory ends before `index`.
  FatResult read_run(DirectoryId directory, std::uint32_t index, SlotPlace& place,
                     std::span<const std::uint8_t>& slots, bool& exists);
  FatResult read_at(const SlotPlace& place, DirectoryEntry& entry);
  FatResult write_at(const SlotPlace& place, const DirectoryEntry& entry);
  // Adds one cluster of free slots at the end of a chained directory: the zeroed cluster is on
  // the medium before the chain links it. Access denied for the fixed root or a full volume.
  FatResult extend(DirectoryId directory);
  // General failure when the directory's chain is damaged: its slots may not all be read,
  // and nothing may be written into it (its clusters past the damage may be another's).
  FatResult check_whole(DirectoryId directory);
  // Whether slots live in a cluster chain (false for the FAT12/16 root).
  bool is_chained(DirectoryId directory) const;
  std::uint32_t slots_per_cluster() const {
    return geometry_.cluster_bytes() / static_cast<std::uint32_t>(kSlotSize);
  }

 private:
  std::uint32_t first_cluster(DirectoryId directory) const;
  FatResult cluster_of(DirectoryId directory, std::uint32_t cluster_index, std::uint32_t& cluster);
  std::uint32_t slots_in_sector_from(DirectoryId directory, std::uint32_t index) const;

  SectorCache& cache_;
  ClusterChain& chain_;
  const VolumeGeometry& geometry_;
  // The directories met last, each with its chain checked and the cluster found last in it, so
  // that stepping through a directory, or going back and forth between a few (a path looked up
  // from the root), neither checks a chain again nor walks it from the start for every slot.
  // A damaged chain (a bad link, a loop, longer than a directory may be) is read as far as it
  // is whole; past that, reading a slot is a general failure.
  struct Recent {
    std::uint32_t first = 0;     // 0: unused
    std::uint32_t readable = 0;  // clusters
    bool damaged = false;
    ChainCursor cursor;
  };
  FatResult check_chain(std::uint32_t first, Recent& known);
  static constexpr std::size_t kRecentDirectories = 8;
  FatResult recent(std::uint32_t first, Recent*& found);
  std::array<Recent, kRecentDirectories> recent_{};
  std::size_t next_recent_ = 0;  // the one replaced next
  // The cluster found last, while nothing has been written since (no chain can have changed).
  struct LastFound {
    DirectoryId directory = 0;
    std::uint32_t index = 0;
    std::uint32_t cluster = 0;  // 0: none
    std::uint64_t writes = 0;
  };
  LastFound last_found_;
};

}  // namespace platform::image
