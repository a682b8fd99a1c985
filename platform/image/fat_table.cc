#include "platform/image/fat_table.h"

#include <algorithm>
#include <vector>

#include "platform/dos/little_endian.h"

namespace platform::image {

namespace {

constexpr std::size_t kFsInfoLeadSignature = 0;
constexpr std::size_t kFsInfoStructSignature = 484;
constexpr std::size_t kFsInfoFreeCount = 488;
constexpr std::size_t kFsInfoNextFree = 492;
constexpr std::size_t kFsInfoTrailSignature = 508;
constexpr std::uint32_t kFsInfoLead = 0x41615252;
constexpr std::uint32_t kFsInfoStruct = 0x61417272;
constexpr std::uint32_t kFsInfoTrail = 0xAA550000;
constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
constexpr std::uint32_t kFat32EntryMask = 0x0FFFFFFF;
constexpr std::uint8_t kStateDirty = 0x01;

}  // namespace

FatTable::FatTable(SectorCache& cache, const VolumeGeometry& geometry)
    : cache_(cache), geometry_(geometry) {
  switch (geometry.type) {
    case FatType::kFat12:
      end_of_chain_ = 0xFF8;
      break;
    case FatType::kFat16:
      end_of_chain_ = 0xFFF8;
      break;
    case FatType::kFat32:
      end_of_chain_ = 0x0FFFFFF8;
      break;
  }
}

FatResult FatTable::load() {
  std::uint8_t state = 0;
  if (!cache_.read(0, geometry_.state_offset, std::span(&state, 1))) {
    return FatResult::failed(kReadFault);
  }
  was_dirty_ = (state & kStateDirty) != 0;
  if (geometry_.fs_info_sector == 0) {
    return FatResult::done();
  }
  std::vector<std::uint8_t> info(512);
  if (!cache_.read(geometry_.fs_info_sector, 0, info)) {
    return FatResult::failed(kReadFault);
  }
  has_fs_info_ = read_u32(info, kFsInfoLeadSignature) == kFsInfoLead &&
                 read_u32(info, kFsInfoStructSignature) == kFsInfoStruct &&
                 read_u32(info, kFsInfoTrailSignature) == kFsInfoTrail;
  const std::uint32_t hint = has_fs_info_ ? read_u32(info, kFsInfoNextFree) : kUnknown;
  if (geometry_.is_data_cluster(hint)) {
    next_free_ = hint;
  }
  return FatResult::done();
}

bool FatTable::entry_offset(std::uint32_t cluster, std::uint64_t& offset) const {
  if (!geometry_.is_data_cluster(cluster)) {
    return false;
  }
  switch (geometry_.type) {
    case FatType::kFat12:
      offset = std::uint64_t{cluster} * 3 / 2;
      break;
    case FatType::kFat16:
      offset = std::uint64_t{cluster} * 2;
      break;
    case FatType::kFat32:
      offset = std::uint64_t{cluster} * 4;
      break;
  }
  return true;
}

bool FatTable::read_byte_pair(std::uint64_t offset, std::uint8_t (&bytes)[2]) {
  const std::uint64_t base =
      geometry_.reserved_sectors + std::uint64_t{geometry_.active_fat} * geometry_.fat_sectors;
  const std::uint32_t size = geometry_.bytes_per_sector;
  for (std::uint64_t i = 0; i < 2; ++i) {
    const std::uint64_t at = offset + i;
    if (!cache_.read(base + at / size, at % size, std::span(&bytes[i], 1))) {
      return false;
    }
  }
  return true;
}

FatResult FatTable::read_raw(std::uint32_t cluster, std::uint32_t& raw) {
  std::uint64_t offset = 0;
  if (!entry_offset(cluster, offset)) {
    return FatResult::failed(kGeneralFailure);
  }
  const std::uint64_t base =
      geometry_.reserved_sectors + std::uint64_t{geometry_.active_fat} * geometry_.fat_sectors;
  const std::uint32_t size = geometry_.bytes_per_sector;
  if (geometry_.type == FatType::kFat12) {
    std::uint8_t pair[2];
    if (!read_byte_pair(offset, pair)) {
      return FatResult::failed(kReadFault);
    }
    raw = static_cast<std::uint32_t>(pair[0] | (pair[1] << 8));
    return FatResult::done();
  }
  std::uint8_t bytes[4] = {};
  const std::size_t width = geometry_.type == FatType::kFat16 ? 2 : 4;
  if (!cache_.read(base + offset / size, offset % size, std::span(bytes, width))) {
    return FatResult::failed(kReadFault);
  }
  raw = width == 2 ? read_u16(bytes, 0) : read_u32(bytes, 0);
  return FatResult::done();
}

std::uint32_t FatTable::value_of(std::uint32_t cluster, std::uint32_t raw) const {
  switch (geometry_.type) {
    case FatType::kFat12:
      return (cluster & 1) != 0 ? raw >> 4 : raw & 0xFFF;
    case FatType::kFat16:
      return raw;
    case FatType::kFat32:
      return raw & kFat32EntryMask;
  }
  return raw;
}

FatResult FatTable::get(std::uint32_t cluster, std::uint32_t& value) {
  std::uint32_t raw = 0;
  if (FatResult read = read_raw(cluster, raw); !read) {
    return read;
  }
  value = value_of(cluster, raw);
  return FatResult::done();
}

bool FatTable::write_copy_bytes(std::uint32_t copy, std::uint64_t offset,
                                std::span<const std::uint8_t> bytes) {
  const std::uint64_t base =
      geometry_.reserved_sectors + std::uint64_t{copy} * geometry_.fat_sectors;
  const std::uint32_t size = geometry_.bytes_per_sector;
  if ((offset % size) + bytes.size() <= size) {
    return cache_.write(base + offset / size, offset % size, bytes);
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {  // a FAT12 entry across two sectors
    const std::uint64_t at = offset + i;
    if (!cache_.write(base + at / size, at % size, bytes.subspan(i, 1))) {
      return false;
    }
  }
  return true;
}

FatResult FatTable::write_raw(std::uint32_t cluster, std::uint32_t raw) {
  std::uint64_t offset = 0;
  if (!entry_offset(cluster, offset)) {
    return FatResult::failed(kGeneralFailure);
  }
  std::uint8_t bytes[4] = {};
  write_u32(bytes, 0, raw);
  const std::size_t width = geometry_.is_fat32() ? 4 : 2;
  for (std::uint32_t copy = 0; copy < geometry_.fat_count; ++copy) {
    if (!write_copy_bytes(copy, offset, std::span(bytes, width))) {
      return FatResult::failed(kWriteFault);
    }
  }
  return FatResult::done();
}

FatResult FatTable::set(std::uint32_t cluster, std::uint32_t value) {
  std::uint32_t raw = 0;
  if (FatResult marked = begin_change(); !marked) {
    return marked;
  }
  if (FatResult read = read_raw(cluster, raw); !read) {
    return read;
  }
  const std::uint32_t old_value = value_of(cluster, raw);
  switch (geometry_.type) {
    case FatType::kFat12:
      raw = (cluster & 1) != 0 ? (raw & 0x000F) | ((value & 0xFFF) << 4)
                               : (raw & 0xF000) | (value & 0xFFF);
      break;
    case FatType::kFat16:
      raw = value & 0xFFFF;
      break;
    case FatType::kFat32:
      raw = (raw & ~kFat32EntryMask) | (value & kFat32EntryMask);
      break;
  }
  if (FatResult written = write_raw(cluster, raw); !written) {
    return written;
  }
  if (free_count_known_ && (old_value == 0) != (value == 0)) {
    free_count_ = value == 0 ? free_count_ + 1 : free_count_ - 1;
  }
  if (value == 0 && cluster < next_free_) {
    next_free_ = cluster;
  }
  return FatResult::done();
}

FatResult FatTable::find_free(std::uint32_t& cluster) {
  const std::uint32_t count = geometry_.cluster_count;
  std::uint32_t candidate = geometry_.is_data_cluster(next_free_) ? next_free_ : 2;
  for (std::uint32_t step = 0; step < count; ++step) {
    std::uint32_t value = 0;
    if (FatResult read = get(candidate, value); !read) {
      return read;
    }
    if (value == 0) {
      cluster = candidate;
      next_free_ = candidate;
      return FatResult::done();
    }
    candidate = candidate == geometry_.max_cluster() ? 2 : candidate + 1;
  }
  return FatResult::volume_full();
}

// Counts the free entries of the active copy, reading it in runs of sectors (FAT32 only).
FatResult FatTable::count_free() {
  constexpr std::uint32_t kRunBytes = 64 * 1024;
  const std::uint32_t sector_bytes = geometry_.bytes_per_sector;
  const std::uint32_t run_sectors = std::max<std::uint32_t>(1, kRunBytes / sector_bytes);
  const std::uint64_t base =
      geometry_.reserved_sectors + std::uint64_t{geometry_.active_fat} * geometry_.fat_sectors;
  const std::uint64_t end_entry = std::uint64_t{geometry_.max_cluster()} + 1;
  std::vector<std::uint8_t> run(std::size_t{run_sectors} * sector_bytes);
  std::uint32_t free = 0;
  for (std::uint64_t sector = 0; sector * sector_bytes / 4 < end_entry; sector += run_sectors) {
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(run_sectors, geometry_.fat_sectors - sector));
    const std::span<std::uint8_t> bytes = std::span(run).first(std::size_t{count} * sector_bytes);
    if (!cache_.read_through(base + sector, bytes)) {
      return FatResult::failed(kReadFault);
    }
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
      const std::uint64_t entry = sector * sector_bytes / 4 + at / 4;
      if (entry >= 2 && entry < end_entry && (read_u32(bytes, at) & kFat32EntryMask) == 0) {
        ++free;
      }
    }
  }
  free_count_ = free;
  free_count_known_ = true;
  return FatResult::done();
}

FatResult FatTable::write_state(bool dirty) {
  std::uint8_t state = 0;
  if (!cache_.read(0, geometry_.state_offset, std::span(&state, 1))) {
    return FatResult::failed(kReadFault);
  }
  state = dirty ? static_cast<std::uint8_t>(state | kStateDirty)
                : static_cast<std::uint8_t>(state & ~kStateDirty);
  if (!cache_.write(0, geometry_.state_offset, std::span(&state, 1))) {
    return FatResult::failed(kWriteFault);
  }
  return FatResult::done();
}

FatResult FatTable::write_fs_info(std::uint32_t free_count, std::uint32_t hint) {
  std::uint8_t fields[8];
  write_u32(fields, 0, free_count);
  write_u32(fields, 4, hint);
  if (!cache_.write(geometry_.fs_info_sector, kFsInfoFreeCount, fields)) {
    return FatResult::failed(kWriteFault);
  }
  return FatResult::done();
}

FatResult FatTable::begin_change() {
  if (marked_dirty_) {
    return FatResult::done();
  }
  if (geometry_.is_fat32() && !free_count_known_) {
    if (FatResult counted = count_free(); !counted) {
      return counted;
    }
  }
  if (!was_dirty_) {
    if (FatResult written = write_state(true); !written) {
      return written;
    }
  }
  if (has_fs_info_) {
    if (FatResult written = write_fs_info(kUnknown, next_free_); !written) {
      return written;
    }
  }
  if (!cache_.flush()) {
    return FatResult::failed(kWriteFault);
  }
  marked_dirty_ = true;
  return FatResult::done();
}

FatResult FatTable::settle(bool device_failed) {
  if (!cache_.flush()) {
    return FatResult::failed(kWriteFault);
  }
  if (!marked_dirty_ || device_failed) {
    return FatResult::done();  // after a device failure the flag stays set and the count unknown
  }
  if (has_fs_info_) {
    if (FatResult written = write_fs_info(free_count_, next_free_); !written) {
      return written;
    }
  }
  if (!was_dirty_) {
    if (FatResult written = write_state(false); !written) {
      return written;
    }
  }
  if (!cache_.flush()) {
    return FatResult::failed(kWriteFault);
  }
  marked_dirty_ = false;
  return FatResult::done();
}

}  // namespace platform::image
