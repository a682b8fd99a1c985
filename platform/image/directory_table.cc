#include "platform/image/directory_table.h"

#include <algorithm>
#include <vector>

namespace platform::image {

bool DirectoryTable::is_chained(DirectoryId directory) const {
  return directory != kRootDirectory || geometry_.is_fat32();
}

std::uint32_t DirectoryTable::first_cluster(DirectoryId directory) const {
  return directory == kRootDirectory ? geometry_.root_cluster : directory;
}

// A directory's chain is walked once when the directory is first met, as far as a directory
// may reach.
FatResult DirectoryTable::check_chain(std::uint32_t first, Recent& known) {
  const std::uint32_t max_clusters = kMaxSlots / slots_per_cluster();
  ChainWalk walk;
  if (FatResult stepped = chain_.walk(first, max_clusters + 1, walk); !stepped) {
    return stepped;
  }
  known = {
      first, std::min(walk.count, max_clusters), walk.damaged || walk.count > max_clusters, {}};
  return FatResult::done();
}

// The remembered state of the directory whose chain starts at `first`, its chain checked when it
// is new.
FatResult DirectoryTable::recent(std::uint32_t first, Recent*& found) {
  for (Recent& known : recent_) {
    if (known.first == first) {
      found = &known;
      return FatResult::done();
    }
  }
  Recent checked;
  if (FatResult walked = check_chain(first, checked); !walked) {
    return walked;
  }
  Recent& replaced = recent_[next_recent_];
  next_recent_ = (next_recent_ + 1) % recent_.size();
  replaced = checked;
  found = &replaced;
  return FatResult::done();
}

// The `cluster_index`th cluster of a chained directory; 0 past its end, general failure past
// the part of a damaged chain that is whole.
FatResult DirectoryTable::cluster_of(DirectoryId directory, std::uint32_t cluster_index,
                                     std::uint32_t& cluster) {
  if (last_found_.cluster != 0 && last_found_.directory == directory &&
      last_found_.index == cluster_index && last_found_.writes == cache_.writes()) {
    cluster = last_found_.cluster;  // the slots of one cluster, read one sector after another
    return FatResult::done();
  }
  const std::uint32_t first = first_cluster(directory);
  Recent* known = nullptr;
  if (FatResult checked = recent(first, known); !checked) {
    return checked;
  }
  if (cluster_index >= known->readable) {
    cluster = 0;
    return known->damaged ? FatResult::failed(kGeneralFailure) : FatResult::done();
  }
  if (FatResult stepped = chain_.seek(first, cluster_index, known->cursor, cluster); !stepped) {
    return stepped;
  }
  last_found_ = {directory, cluster_index, cluster, cache_.writes()};
  return FatResult::done();
}

FatResult DirectoryTable::check_whole(DirectoryId directory) {
  if (!is_chained(directory)) {
    return FatResult::done();
  }
  Recent* known = nullptr;
  if (FatResult checked = recent(first_cluster(directory), known); !checked) {
    return checked;
  }
  return known->damaged ? FatResult::failed(kGeneralFailure) : FatResult::done();
}

FatResult DirectoryTable::locate(DirectoryId directory, std::uint32_t index, SlotPlace& place,
                                 bool& exists) {
  exists = false;
  if (index >= kMaxSlots) {
    return FatResult::done();
  }
  const std::uint32_t per_sector = geometry_.bytes_per_sector / kSlotSize;
  if (!is_chained(directory)) {
    if (index >= geometry_.root_entry_count) {
      return FatResult::done();
    }
    place = {geometry_.root_first_sector + index / per_sector, (index % per_sector) * kSlotSize};
    exists = true;
    return FatResult::done();
  }
  std::uint32_t cluster = 0;
  if (FatResult found = cluster_of(directory, index / slots_per_cluster(), cluster); !found) {
    return found;
  }
  if (cluster == 0) {
    return FatResult::done();
  }
  const std::uint32_t within = index % slots_per_cluster();
  place = {geometry_.cluster_sector(cluster) + within / per_sector,
           (within % per_sector) * kSlotSize};
  exists = true;
  return FatResult::done();
}

FatResult DirectoryTable::read_at(const SlotPlace& place, DirectoryEntry& entry) {
  std::uint8_t bytes[kSlotSize];
  if (!cache_.read(place.sector, place.offset, bytes)) {
    return FatResult::failed(kReadFault);
  }
  entry = DirectoryEntry(bytes);
  return FatResult::done();
}

FatResult DirectoryTable::read(DirectoryId directory, std::uint32_t index, DirectoryEntry& entry,
                               bool& exists) {
  SlotPlace place;
  if (FatResult found = locate(directory, index, place, exists); !found || !exists) {
    return found;
  }
  return read_at(place, entry);
}

// How many slots from `index` on lie in the sector that holds it, within the directory's bounds.
std::uint32_t DirectoryTable::slots_in_sector_from(DirectoryId directory,
                                                   std::uint32_t index) const {
  const std::uint32_t per_sector = geometry_.bytes_per_sector / kSlotSize;
  const std::uint32_t limit = is_chained(directory) ? kMaxSlots : geometry_.root_entry_count;
  return std::min(per_sector - index % per_sector, limit - index);
}

FatResult DirectoryTable::read_run(DirectoryId directory, std::uint32_t index, SlotPlace& place,
                                   std::span<const std::uint8_t>& slots, bool& exists) {
  if (FatResult found = locate(directory, index, place, exists); !found) {
    return found;
  }
  if (!exists) {
    return FatResult::done();
  }
  const std::size_t count = std::size_t{slots_in_sector_from(directory, index)} * kSlotSize;
  if (!cache_.view(place.sector, place.offset, count, slots)) {
    return FatResult::failed(kReadFault);
  }
  return FatResult::done();
}

FatResult DirectoryTable::write_at(const SlotPlace& place, const DirectoryEntry& entry) {
  if (!cache_.write(place.sector, place.offset, entry.bytes())) {
    return FatResult::failed(kWriteFault);
  }
  return FatResult::done();
}

FatResult DirectoryTable::extend(DirectoryId directory) {
  if (!is_chained(directory)) {
    return FatResult::failed(kAccessDenied);
  }
  std::uint32_t count = 0;
  std::uint32_t last = 0;
  if (FatResult stepped = chain_.measure(first_cluster(directory), count, last); !stepped) {
    return stepped;
  }
  if (std::uint64_t{count + 1} * slots_per_cluster() > kMaxSlots) {
    return FatResult::failed(kAccessDenied);
  }
  std::uint32_t added = 0;
  if (FatResult appended = chain_.append(0, added); !appended) {
    return appended.full() ? FatResult::failed(kAccessDenied) : appended;
  }
  const std::vector<std::uint8_t> zeros(geometry_.bytes_per_sector, 0);
  for (std::uint32_t i = 0; i < geometry_.sectors_per_cluster; ++i) {
    if (!cache_.write(geometry_.cluster_sector(added) + i, 0, zeros)) {
      return FatResult::failed(kWriteFault);
    }
  }
  if (!cache_.flush()) {
    return FatResult::failed(kWriteFault);
  }
  if (FatResult stepped = chain_.link(last, added); !stepped) {
    return stepped;
  }
  for (Recent& known : recent_) {
    if (known.first == first_cluster(directory)) {
      ++known.readable;  // the chain was whole, or measure above would have failed
    }
  }
  return FatResult::done();
}

}  // namespace platform::image
