#include "platform/image/sector_cache.h"

#include <algorithm>
#include <cstring>

namespace platform::image {

namespace {

constexpr std::size_t kMinimumSlots = 16;

std::size_t slot_count_for(std::size_t capacity_bytes, std::uint32_t sector_size) {
  return std::max(kMinimumSlots, capacity_bytes / sector_size);
}

}  // namespace

SectorCache::SectorCache(BlockDevice& device, std::uint32_t sector_size, std::size_t capacity_bytes)
    : device_(device),
      sector_size_(sector_size),
      device_per_sector_(device.sector_size() == 0 ? 1 : sector_size / device.sector_size()),
      sector_count_(device.sector_count() / (device_per_sector_ == 0 ? 1 : device_per_sector_)),
      index_(slot_count_for(capacity_bytes, sector_size)) {
  if (device_per_sector_ == 0) {
    device_per_sector_ = 1;
  }
  const std::size_t slot_count = slot_count_for(capacity_bytes, sector_size_);
  slots_.resize(slot_count);
  storage_.allocate(slot_count * sector_size_);
  run_buffer_.allocate(std::max<std::size_t>(kReadAheadBytes, sector_size_));
  write_buffer_.allocate(run_buffer_.size());
  for (std::size_t index = 0; index < slot_count; ++index) {
    make_newest(index);
  }
}

bool SectorCache::in_volume(std::uint64_t first, std::size_t byte_count) const {
  if (byte_count % sector_size_ != 0) {
    return false;
  }
  const std::uint64_t count = byte_count / sector_size_;
  return first <= sector_count_ && count <= sector_count_ - first;
}

std::span<std::uint8_t> SectorCache::bytes_of(const Slot& slot) {
  const auto index = static_cast<std::size_t>(&slot - slots_.data());
  return storage_.span().subspan(index * sector_size_, sector_size_);
}

void SectorCache::mark_clean(Slot& slot) {
  if (slot.dirty) {
    slot.dirty = false;
    --dirty_count_;
  }
}

// Writes the slot's sector and the dirty cached sectors right after it in one device call.
bool SectorCache::clean(Slot& slot) {
  if (!slot.dirty) {
    return true;
  }
  const std::size_t limit = write_buffer_.size() / sector_size_;
  std::size_t count = 1;
  for (std::size_t found = index_.find(slot.sector + 1);
       count < limit && found != SectorIndex::kNone && slots_[found].dirty;
       found = index_.find(slot.sector + count)) {
    if (count == 1) {
      std::memcpy(write_buffer_.span().data(), bytes_of(slot).data(), sector_size_);
    }
    std::memcpy(write_buffer_.span().data() + count * sector_size_, bytes_of(slots_[found]).data(),
                sector_size_);
    ++count;
  }
  const std::span<const std::uint8_t> bytes =
      count > 1 ? write_buffer_.span().first(count * sector_size_) : bytes_of(slot);
  if (!write_device(device_sector(slot.sector), bytes)) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    mark_clean(slots_[index_.find(slot.sector + i)]);
  }
  return true;
}

void SectorCache::unlink(std::size_t index) {
  Slot& slot = slots_[index];
  (slot.newer == kNone ? newest_ : slots_[slot.newer].older) = slot.older;
  (slot.older == kNone ? oldest_ : slots_[slot.older].newer) = slot.newer;
  slot.newer = kNone;
  slot.older = kNone;
}

void SectorCache::make_newest(std::size_t index) {
  if (index == newest_) {
    return;
  }
  Slot& slot = slots_[index];
  if (slot.newer != kNone || slot.older != kNone || oldest_ == index) {
    unlink(index);
  }
  slot.older = newest_;
  if (newest_ != kNone) {
    slots_[newest_].newer = index;
  }
  newest_ = index;
  if (oldest_ == kNone) {
    oldest_ = index;
  }
}

// The slot used longest ago, written back if dirty and emptied.
SectorCache::Slot* SectorCache::free_slot() {
  Slot& slot = slots_[oldest_];
  if (slot.used) {
    if (!clean(slot)) {
      return nullptr;
    }
    index_.erase(slot.sector);
    slot.used = false;
  }
  return &slot;
}

// An emptied slot made the newest, holding `sector` (its bytes are the caller's to fill).
SectorCache::Slot* SectorCache::take_slot(std::uint64_t sector) {
  Slot* slot = free_slot();
  if (slot == nullptr) {
    return nullptr;
  }
  const auto index = static_cast<std::size_t>(slot - slots_.data());
  slot->sector = sector;
  slot->used = true;
  slot->dirty = false;
  index_.insert(sector, index);
  make_newest(index);
  return slot;
}

// How many sectors from `sector` on are not cached, up to one read-ahead run (and never more
// than half the slots, so that a run cannot push out its own first sector).
std::uint64_t SectorCache::uncached_run(std::uint64_t sector) const {
  const std::uint64_t limit =
      std::min<std::uint64_t>(run_buffer_.size() / sector_size_, slots_.size() / 2);
  std::uint64_t count = 1;
  while (count < limit && sector + count < sector_count_ && !index_.contains(sector + count)) {
    ++count;
  }
  return count;
}

SectorCache::Slot* SectorCache::load_with_following(std::uint64_t sector) {
  const std::uint64_t count = uncached_run(sector);
  const std::span<std::uint8_t> run = run_buffer_.span().first(count * sector_size_);
  if (count < 2 || !device_.read_sectors(device_sector(sector), run)) {
    return nullptr;
  }
  Slot* first = take_slot(sector);
  if (first == nullptr) {
    return nullptr;
  }
  std::memcpy(bytes_of(*first).data(), run.data(), sector_size_);
  for (std::uint64_t i = 1; i < count && !slots_[oldest_].dirty; ++i) {
    Slot* slot = take_slot(sector + i);
    std::memcpy(bytes_of(*slot).data(), run.data() + i * sector_size_, sector_size_);
  }
  return first;
}

SectorCache::Slot* SectorCache::slot_for(std::uint64_t sector, bool whole_overwrite) {
  if (sector >= sector_count_) {
    return nullptr;
  }
  if (const Slot& last = slots_[newest_]; last.used && last.sector == sector) {
    return &slots_[newest_];  // the sector used last, again: no look-up
  }
  // The one used before it: the FAT's copies are written in turns.
  if (const std::size_t before = slots_[newest_].older;
      before != kNone && slots_[before].used && slots_[before].sector == sector) {
    make_newest(before);
    return &slots_[before];
  }
  if (const std::size_t found = index_.find(sector); found != SectorIndex::kNone) {
    make_newest(found);
    return &slots_[found];
  }
  if (!whole_overwrite) {
    if (Slot* slot = load_with_following(sector); slot != nullptr) {
      return slot;
    }
  }
  Slot* slot = free_slot();
  if (slot == nullptr) {
    return nullptr;
  }
  if (!whole_overwrite && !device_.read_sectors(device_sector(sector), bytes_of(*slot))) {
    return nullptr;
  }
  return take_slot(sector);
}

bool SectorCache::read(std::uint64_t sector, std::size_t offset, std::span<std::uint8_t> out) {
  if (offset > sector_size_ || out.size() > sector_size_ - offset) {
    return false;
  }
  Slot* slot = slot_for(sector, false);
  if (slot == nullptr) {
    return false;
  }
  std::memcpy(out.data(), bytes_of(*slot).data() + offset, out.size());
  return true;
}

bool SectorCache::view(std::uint64_t sector, std::size_t offset, std::size_t count,
                       std::span<const std::uint8_t>& bytes) {
  if (offset > sector_size_ || count > sector_size_ - offset) {
    return false;
  }
  Slot* slot = slot_for(sector, false);
  if (slot == nullptr) {
    return false;
  }
  bytes = bytes_of(*slot).subspan(offset, count);
  return true;
}

bool SectorCache::write(std::uint64_t sector, std::size_t offset,
                        std::span<const std::uint8_t> bytes) {
  return write_bytes(sector, offset, bytes, false);
}

bool SectorCache::write_fresh(std::uint64_t sector, std::size_t offset,
                              std::span<const std::uint8_t> bytes) {
  return write_bytes(sector, offset, bytes, true);
}

bool SectorCache::write_bytes(std::uint64_t sector, std::size_t offset,
                              std::span<const std::uint8_t> bytes, bool fresh) {
  ++writes_;
  if (offset > sector_size_ || bytes.size() > sector_size_ - offset) {
    return false;
  }
  const bool whole = offset == 0 && bytes.size() == sector_size_;
  const bool cached = index_.contains(sector);
  Slot* slot = slot_for(sector, whole || fresh);
  if (slot == nullptr) {
    return false;
  }
  const std::span<std::uint8_t> stored = bytes_of(*slot);
  if (fresh && !cached) {
    std::fill(stored.begin(), stored.end(), std::uint8_t{0});
  }
  std::memcpy(stored.data() + offset, bytes.data(), bytes.size());
  if (!slot->dirty) {
    slot->dirty = true;
    ++dirty_count_;
  }
  return true;
}

bool SectorCache::read_through(std::uint64_t first, std::span<std::uint8_t> out) {
  if (!in_volume(first, out.size()) || !device_.read_sectors(device_sector(first), out)) {
    return false;
  }
  const std::uint64_t count = out.size() / sector_size_;
  for (std::uint64_t i = 0; i < count && !index_.empty(); ++i) {
    if (const std::size_t found = index_.find(first + i); found != SectorIndex::kNone) {
      const auto cached = bytes_of(slots_[found]);
      std::memcpy(out.data() + i * sector_size_, cached.data(), sector_size_);
    }
  }
  return true;
}

bool SectorCache::write_through(std::uint64_t first, std::span<const std::uint8_t> bytes) {
  ++writes_;
  if (!in_volume(first, bytes.size()) || !write_device(device_sector(first), bytes)) {
    return false;
  }
  const std::uint64_t count = bytes.size() / sector_size_;
  for (std::uint64_t i = 0; i < count && !index_.empty(); ++i) {
    if (const std::size_t found = index_.find(first + i); found != SectorIndex::kNone) {
      Slot& slot = slots_[found];
      std::memcpy(bytes_of(slot).data(), bytes.data() + i * sector_size_, sector_size_);
      mark_clean(slot);
    }
  }
  return true;
}

bool SectorCache::flush() {
  std::vector<Slot*> dirty;
  dirty.reserve(dirty_count_);
  for (Slot& slot : slots_) {
    if (slot.used && slot.dirty) {
      dirty.push_back(&slot);
    }
  }
  std::sort(dirty.begin(), dirty.end(),
            [](const Slot* a, const Slot* b) { return a->sector < b->sector; });
  for (Slot* slot : dirty) {
    if (!clean(*slot)) {
      return false;
    }
  }
  if (device_failed_ || !written_since_flush_) {
    return !device_failed_;  // nothing reached the device since its last flush
  }
  device_failed_ = !device_.flush();
  written_since_flush_ = device_failed_;
  ++flushes_;
  return !device_failed_;
}

bool SectorCache::write_device(std::uint64_t first, std::span<const std::uint8_t> bytes) {
  written_since_flush_ = true;
  device_failed_ = device_failed_ || !device_.write_sectors(first, bytes);
  return !device_failed_;
}

}  // namespace platform::image
