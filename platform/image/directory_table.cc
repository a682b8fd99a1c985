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
bool DirectoryTable::check_chain(std::uint32_t first, Recent& known) {
  const std::uint32_t max_clusters = kMaxSlots / slots_per_cluster();
  ChainWalk walk;
  if (!fault_.record(chain_.walk(first, max_clusters + 1, walk))) {
    return false;
  }
  known = {first, std::min(walk.count, max_clusters), walk.damaged || walk.count > max_clusters,
           {}};
  return true;
}

// The remembered state of the directory whose chain starts at `first`, its chain checked when it
// is new; null when the device fails.
DirectoryTable::Recent* DirectoryTable::recent(std::uint32_t first) {
  for (Recent& known : recent_) {
    if (known.first == first) {
      return &known;
    }
  }
  Recent checked;
  if (!check_chain(first, checked)) {
    return nullptr;
  }
  Recent& replaced = recent_[next_recent_];
  next_recent_ = (next_recent_ + 1) % recent_.size();
  replaced = checked;
  return &replaced;
}

// The `cluster_index`th cluster of a chained directory; 0 past its end, general failure past
// the part of a damaged chain that is whole.
bool DirectoryTable::cluster_of(DirectoryId directory, std::uint32_t cluster_index,
                                std::uint32_t& cluster) {
  if (last_found_.cluster != 0 && last_found_.directory == directory &&
      last_found_.index == cluster_index && last_found_.writes == cache_.writes()) {
    cluster = last_found_.cluster;  // the slots of one cluster, read one sector after another
    return true;
  }
  const std::uint32_t first = first_cluster(directory);
  Recent* known = recent(first);
  if (known == nullptr) {
    return false;
  }
  if (cluster_index >= known->readable) {
    cluster = 0;
    return !known->damaged || fault_.fail(kGeneralFailure);
  }
  if (!fault_.record(chain_.seek(first, cluster_index, known->cursor, cluster))) {
    return false;
  }
  last_found_ = {directory, cluster_index, cluster, cache_.writes()};
  return true;
}

bool DirectoryTable::check_whole(DirectoryId directory) {
  if (!is_chained(directory)) {
    return true;
  }
  const Recent* known = recent(first_cluster(directory));
  return known != nullptr && (!known->damaged || fault_.fail(kGeneralFailure));
}

bool DirectoryTable::locate(DirectoryId directory, std::uint32_t index, SlotPlace& place,
                            bool& exists) {
  exists = false;
  if (index >= kMaxSlots) {
    return true;
  }
  const std::uint32_t per_sector = geometry_.bytes_per_sector / kSlotSize;
  if (!is_chained(directory)) {
    if (index >= geometry_.root_entry_count) {
      return true;
    }
    place = {geometry_.root_first_sector + index / per_sector, (index % per_sector) * kSlotSize};
    exists = true;
    return true;
  }
  std::uint32_t cluster = 0;
  if (!cluster_of(directory, index / slots_per_cluster(), cluster)) {
    return false;
  }
  if (cluster == 0) {
    return true;
  }
  const std::uint32_t within = index % slots_per_cluster();
  place = {geometry_.cluster_sector(cluster) + within / per_sector,
           (within % per_sector) * kSlotSize};
  exists = true;
  return true;
}

bool DirectoryTable::read_at(const SlotPlace& place, DirectoryEntry& entry) {
  std::uint8_t bytes[kSlotSize];
  if (!cache_.read(place.sector, place.offset, bytes)) {
    return fault_.fail(kReadFault);
  }
  entry = DirectoryEntry(bytes);
  return true;
}

bool DirectoryTable::read(DirectoryId directory, std::uint32_t index, DirectoryEntry& entry,
                          bool& exists) {
  SlotPlace place;
  return locate(directory, index, place, exists) && (!exists || read_at(place, entry));
}

// How many slots from `index` on lie in the sector that holds it, within the directory's bounds.
std::uint32_t DirectoryTable::slots_in_sector_from(DirectoryId directory,
                                                   std::uint32_t index) const {
  const std::uint32_t per_sector = geometry_.bytes_per_sector / kSlotSize;
  const std::uint32_t limit = is_chained(directory) ? kMaxSlots : geometry_.root_entry_count;
  return std::min(per_sector - index % per_sector, limit - index);
}

bool DirectoryTable::read_run(DirectoryId directory, std::uint32_t index, SlotPlace& place,
                              std::span<const std::uint8_t>& slots, bool& exists) {
  if (!locate(directory, index, place, exists)) {
    return false;
  }
  if (!exists) {
    return true;
  }
  const std::size_t count = std::size_t{slots_in_sector_from(directory, index)} * kSlotSize;
  if (!cache_.view(place.sector, place.offset, count, slots)) {
    return fault_.fail(kReadFault);
  }
  return true;
}

bool DirectoryTable::write_at(const SlotPlace& place, const DirectoryEntry& entry) {
  if (!cache_.write(place.sector, place.offset, entry.bytes())) {
    return fault_.fail(kWriteFault);
  }
  return true;
}

bool DirectoryTable::extend(DirectoryId directory) {
  if (!is_chained(directory)) {
    return fault_.fail(kAccessDenied);
  }
  std::uint32_t count = 0;
  std::uint32_t last = 0;
  if (!fault_.record(chain_.measure(first_cluster(directory), count, last))) {
    return false;
  }
  if (std::uint64_t{count + 1} * slots_per_cluster() > kMaxSlots) {
    return fault_.fail(kAccessDenied);
  }
  std::uint32_t added = 0;
  if (FatResult appended = chain_.append(0, added); !appended) {
    return appended.full() ? fault_.fail(kAccessDenied) : fault_.record(appended);
  }
  const std::vector<std::uint8_t> zeros(geometry_.bytes_per_sector, 0);
  for (std::uint32_t i = 0; i < geometry_.sectors_per_cluster; ++i) {
    if (!cache_.write(geometry_.cluster_sector(added) + i, 0, zeros)) {
      return fault_.fail(kWriteFault);
    }
  }
  if (!cache_.flush()) {
    return fault_.fail(kWriteFault);
  }
  if (!fault_.record(chain_.link(last, added))) {
    return false;
  }
  for (Recent& known : recent_) {
    if (known.first == first_cluster(directory)) {
      ++known.readable;  // the chain was whole, or measure above would have failed
    }
  }
  return true;
}

}  // namespace platform::image
