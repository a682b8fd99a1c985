#include "platform/image/sector_cache.h"

#include <algorithm>
#include <cstring>

namespace platform::image {

namespace {

constexpr std::size_t kMinimumSlots = 16;

}  // namespace

SectorCache::SectorCache(BlockDevice& device, std::uint32_t sector_size, std::size_t capacity_bytes)
    : device_(device),
      sector_size_(sector_size),
      device_per_sector_(device.sector_size() == 0 ? 1 : sector_size / device.sector_size()),
      sector_count_(device.sector_count() / (device_per_sector_ == 0 ? 1 : device_per_sector_)) {
  if (device_per_sector_ == 0) {
    device_per_sector_ = 1;
  }
  const std::size_t slot_count = std::max(kMinimumSlots, capacity_bytes / sector_size_);
  slots_.resize(slot_count);
  storage_.resize(slot_count * sector_size_);
  index_.reserve(slot_count * 2);
  for (std::size_t index = slot_count; index-- > 0;) {
    spare_.push_back(index);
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
  return std::span(storage_).subspan(index * sector_size_, sector_size_);
}

bool SectorCache::clean(Slot& slot) {
  if (!slot.dirty) {
    return true;
  }
  if (!write_device(device_sector(slot.sector), bytes_of(slot))) {
    return false;
  }
  slot.dirty = false;
  --dirty_count_;
  return true;
}

void SectorCache::unlink(std::size_t index) {
  Slot& slot = slots_[index];
  (slot.newer == kNoSlot ? newest_ : slots_[slot.newer].older) = slot.older;
  (slot.older == kNoSlot ? oldest_ : slots_[slot.older].newer) = slot.newer;
  slot.newer = slot.older = kNoSlot;
}

void SectorCache::make_newest(std::size_t index) {
  if (newest_ == index) {
    return;
  }
  if (slots_[index].newer != kNoSlot) {  // in the list, behind the newest
    unlink(index);
  }
  Slot& slot = slots_[index];
  slot.older = newest_;
  if (newest_ != kNoSlot) {
    slots_[newest_].newer = index;
  }
  newest_ = index;
  if (oldest_ == kNoSlot) {
    oldest_ = index;
  }
}

// A spare slot, or the least recently used one once it is written back.
SectorCache::Slot* SectorCache::free_slot() {
  if (!spare_.empty()) {
    Slot* slot = &slots_[spare_.back()];
    spare_.pop_back();
    return slot;
  }
  const std::size_t index = oldest_;  // every slot is in use, so there is one
  Slot& oldest = slots_[index];
  if (!clean(oldest)) {
    return nullptr;
  }
  index_.erase(oldest.sector);
  unlink(index);
  oldest.used = false;
  return &oldest;
}

SectorCache::Slot* SectorCache::slot_for(std::uint64_t sector, bool whole_overwrite) {
  if (sector >= sector_count_) {
    return nullptr;
  }
  if (auto found = index_.find(sector); found != index_.end()) {
    make_newest(found->second);
    return &slots_[found->second];
  }
  Slot* slot = free_slot();
  if (slot == nullptr) {
    return nullptr;
  }
  const auto index = static_cast<std::size_t>(slot - slots_.data());
  if (!whole_overwrite && !device_.read_sectors(device_sector(sector), bytes_of(*slot))) {
    spare_.push_back(index);
    return nullptr;
  }
  slot->sector = sector;
  slot->used = true;
  slot->dirty = false;
  make_newest(index);
  index_.emplace(sector, index);
  return slot;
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

bool SectorCache::write(std::uint64_t sector, std::size_t offset,
                        std::span<const std::uint8_t> bytes) {
  if (offset > sector_size_ || bytes.size() > sector_size_ - offset) {
    return false;
  }
  Slot* slot = slot_for(sector, offset == 0 && bytes.size() == sector_size_);
  if (slot == nullptr) {
    return false;
  }
  std::memcpy(bytes_of(*slot).data() + offset, bytes.data(), bytes.size());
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
    if (auto found = index_.find(first + i); found != index_.end()) {
      const auto cached = bytes_of(slots_[found->second]);
      std::memcpy(out.data() + i * sector_size_, cached.data(), sector_size_);
    }
  }
  return true;
}

bool SectorCache::write_through(std::uint64_t first, std::span<const std::uint8_t> bytes) {
  if (!in_volume(first, bytes.size()) || !write_device(device_sector(first), bytes)) {
    return false;
  }
  const std::uint64_t count = bytes.size() / sector_size_;
  for (std::uint64_t i = 0; i < count && !index_.empty(); ++i) {
    if (auto found = index_.find(first + i); found != index_.end()) {
      Slot& slot = slots_[found->second];
      std::memcpy(bytes_of(slot).data(), bytes.data() + i * sector_size_, sector_size_);
      if (slot.dirty) {
        slot.dirty = false;
        --dirty_count_;
      }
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
  device_failed_ = device_failed_ || !device_.flush();
  return !device_failed_;
}

bool SectorCache::write_device(std::uint64_t first, std::span<const std::uint8_t> bytes) {
  device_failed_ = device_failed_ || !device_.write_sectors(first, bytes);
  return !device_failed_;
}

}  // namespace platform::image
