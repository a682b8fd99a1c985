// The file allocation table of a volume: its entries, every copy of it, the free-cluster
// bookkeeping and the volume's dirty state.
//
// An entry is read from the active copy and written to every copy, so the copies stay equal.
// The first change after a clean state marks the volume dirty (bit 0 of the boot sector's state
// byte, as the Linux driver keeps it) and, on FAT32, sets FSInfo's free count to "unknown";
// both reach the medium before any other change. settle() writes everything, then the true
// free count and next-free hint, and clears the dirty flag: a crash in between leaves the flag
// set or the count unknown, never a count that is wrong. A volume found dirty stays dirty, and
// so does one on which a device call failed during the mount. The
// FAT32 backup boot sector and its FSInfo copy are never written.
//
// A call that fails returns its reason: read or write fault when the sector cache fails, general
// failure for a cluster number that is no cluster of the volume, a full volume as
// FatResult::volume_full(). Its out-values then hold nothing to rely on.
#pragma once

#include <cstdint>

#include "platform/image/boot_sector.h"
#include "platform/image/fat_result.h"
#include "platform/image/sector_cache.h"

namespace platform::image {

class FatTable {
 public:
  FatTable(SectorCache& cache, const VolumeGeometry& geometry);

  // Reads the state byte and FSInfo; read fault when the boot sector cannot be read.
  FatResult load();

  // The entry of cluster `cluster` (2 .. max_cluster), the FAT32 top bits masked off.
  FatResult get(std::uint32_t cluster, std::uint32_t& value);
  // Writes `value` into every copy (the FAT32 top bits kept as stored). Marks the volume dirty.
  FatResult set(std::uint32_t cluster, std::uint32_t value);

  // A free cluster, searched from the next-free hint on and wrapping once; write fault when
  // the volume is full. The cluster stays free until set.
  FatResult find_free(std::uint32_t& cluster);

  bool is_end_of_chain(std::uint32_t value) const { return value >= end_of_chain_; }
  bool is_bad(std::uint32_t value) const { return value == end_of_chain_ - 1; }
  std::uint32_t end_of_chain() const { return end_of_chain_ | 0x7; }

  // Marks the volume dirty if it is not yet; called before any write to the volume.
  FatResult begin_change();
  // Writes every change, then the free count and the clean flag (see above); with
  // `device_failed` (a device call failed during this mount) only the changes.
  FatResult settle(bool device_failed);
  bool changed() const { return marked_dirty_; }

 private:
  bool read_byte_pair(std::uint64_t offset, std::uint8_t (&bytes)[2]);
  bool entry_offset(std::uint32_t cluster, std::uint64_t& offset) const;
  FatResult read_raw(std::uint32_t cluster, std::uint32_t& raw);
  // The entry value `raw` (as read_raw() gives it) holds for `cluster`.
  std::uint32_t value_of(std::uint32_t cluster, std::uint32_t raw) const;
  FatResult write_raw(std::uint32_t cluster, std::uint32_t raw);
  bool write_copy_bytes(std::uint32_t copy, std::uint64_t offset,
                        std::span<const std::uint8_t> bytes);
  FatResult count_free();
  FatResult write_state(bool dirty);
  FatResult write_fs_info(std::uint32_t free_count, std::uint32_t hint);

  SectorCache& cache_;
  const VolumeGeometry& geometry_;
  std::uint32_t end_of_chain_ = 0;
  std::uint32_t free_count_ = 0;
  bool free_count_known_ = false;
  std::uint32_t next_free_ = 2;
  bool was_dirty_ = false;     // found dirty: left so
  bool marked_dirty_ = false;  // this run has marked it dirty and not yet settled
  bool has_fs_info_ = false;
};

}  // namespace platform::image
