#include "platform/image/boot_sector.h"

#include <bit>
#include <string>

#include "platform/dos/little_endian.h"

namespace platform::image {

namespace {

constexpr std::uint32_t kMaxFat12Clusters = 4084;
constexpr std::uint32_t kMaxFat16Clusters = 65524;
constexpr std::uint32_t kMaxFat32Clusters = 0x0FFFFFF4;  // 0x0FFFFFF7 marks a bad cluster
constexpr std::uint16_t kMirroringOff = 0x0080;
constexpr std::uint16_t kActiveFatMask = 0x000F;

bool fail(std::string& problem, const char* text) {
  problem = text;
  return false;
}

FatType type_by_cluster_count(std::uint32_t count) {
  if (count <= kMaxFat12Clusters) {
    return FatType::kFat12;
  }
  return count <= kMaxFat16Clusters ? FatType::kFat16 : FatType::kFat32;
}

std::uint64_t fat_bytes_needed(FatType type, std::uint32_t cluster_count) {
  const std::uint64_t entries = std::uint64_t{cluster_count} + 2;
  switch (type) {
    case FatType::kFat12:
      return (entries * 3 + 1) / 2;
    case FatType::kFat16:
      return entries * 2;
    case FatType::kFat32:
      break;
  }
  return entries * 4;
}

// Each field out of range is named with its value, for the set-up line.
bool check_sizes(const BootSectorView& boot, std::string& problem) {
  const std::uint16_t sector = boot.bytes_per_sector();
  if (sector < 512 || sector > 4096 || !std::has_single_bit(sector)) {
    problem = "bytes per sector " + std::to_string(sector) + " is not 512, 1024, 2048 or 4096";
    return false;
  }
  const std::uint8_t cluster = boot.sectors_per_cluster();
  if (cluster == 0 || !std::has_single_bit(cluster)) {
    problem = "sectors per cluster " + std::to_string(cluster) +
              " is not 1, 2, 4, 8, 16, 32, 64 or 128";
    return false;
  }
  if (boot.reserved_sectors() == 0) {
    return fail(problem, "reserved sectors 0 is not at least 1");
  }
  if (boot.fat_count() == 0) {
    return fail(problem, "number of FATs 0 is not at least 1");
  }
  return true;
}

// The FAT32 fields that only a FAT32 volume has, checked once its type is known.
bool check_fat32_fields(const BootSectorView& boot, VolumeGeometry& geometry,
                        std::string& problem) {
  if (boot.root_entry_count() != 0 || boot.fat_size16() != 0 || boot.fs_version() != 0) {
    return fail(problem, "the boot sector mixes FAT32 and FAT12/16 fields");
  }
  if (!geometry.is_data_cluster(boot.root_cluster())) {
    problem = "root directory cluster " + std::to_string(boot.root_cluster()) +
              " lies outside the volume";
    return false;
  }
  geometry.root_cluster = boot.root_cluster();
  const std::uint16_t fs_info = boot.fs_info_sector();
  geometry.fs_info_sector = (fs_info != 0 && fs_info < geometry.reserved_sectors) ? fs_info : 0;
  const std::uint16_t flags = boot.extended_flags();
  if ((flags & kMirroringOff) != 0) {
    geometry.active_fat = flags & kActiveFatMask;
    if (geometry.active_fat >= geometry.fat_count) {
      problem = "active FAT " + std::to_string(geometry.active_fat) + " is not one of the " +
                std::to_string(geometry.fat_count) + " FATs";
      return false;
    }
  }
  geometry.state_offset = BootSectorView::kStateFat32;
  return true;
}

}  // namespace

bool BootSectorView::has_jump() const {
  return bytes_[0] == 0xE9 || (bytes_[0] == 0xEB && bytes_[2] == 0x90);
}
bool BootSectorView::has_signature() const {
  return bytes_[kSignature] == 0x55 && bytes_[kSignature + 1] == 0xAA;
}
std::uint16_t BootSectorView::bytes_per_sector() const {
  return read_u16(bytes_, kBytesPerSector);
}
std::uint16_t BootSectorView::reserved_sectors() const {
  return read_u16(bytes_, kReservedSectors);
}
std::uint16_t BootSectorView::root_entry_count() const {
  return read_u16(bytes_, kRootEntryCount);
}
std::uint32_t BootSectorView::total_sectors() const {
  const std::uint16_t small = read_u16(bytes_, kTotalSectors16);
  return small != 0 ? small : read_u32(bytes_, kTotalSectors32);
}
std::uint16_t BootSectorView::fat_size16() const {
  return read_u16(bytes_, kFatSize16);
}
std::uint32_t BootSectorView::fat_size32() const {
  return read_u32(bytes_, kFatSize32);
}
std::uint16_t BootSectorView::extended_flags() const {
  return read_u16(bytes_, kExtendedFlags);
}
std::uint16_t BootSectorView::fs_version() const {
  return read_u16(bytes_, kFsVersion);
}
std::uint32_t BootSectorView::root_cluster() const {
  return read_u32(bytes_, kRootCluster);
}
std::uint16_t BootSectorView::fs_info_sector() const {
  return read_u16(bytes_, kFsInfoSector);
}

bool looks_like_boot_sector(std::span<const std::uint8_t> sector) {
  if (sector.size() < BootSectorView::kMinimumSize) {
    return false;
  }
  const BootSectorView boot(sector);
  const std::uint16_t size = boot.bytes_per_sector();
  return boot.has_jump() && size >= 512 && size <= 4096 && std::has_single_bit(size);
}

bool read_geometry(std::span<const std::uint8_t> sector, std::uint64_t volume_bytes,
                   VolumeGeometry& geometry, std::string& problem) {
  if (sector.size() < BootSectorView::kMinimumSize) {
    return fail(problem, "the volume is too small for a boot sector");
  }
  const BootSectorView boot(sector);
  if (!boot.has_jump() || !boot.has_signature()) {
    return fail(problem, "no FAT boot sector");
  }
  if (!check_sizes(boot, problem)) {
    return false;
  }
  VolumeGeometry g;
  g.bytes_per_sector = boot.bytes_per_sector();
  g.sectors_per_cluster = boot.sectors_per_cluster();
  g.reserved_sectors = boot.reserved_sectors();
  g.fat_count = boot.fat_count();
  // Only a FAT32 boot sector (no fixed root directory) gives its FAT size in the 32-bit field.
  g.fat_sectors = boot.fat_size16() != 0       ? boot.fat_size16()
                  : boot.root_entry_count() == 0 ? boot.fat_size32()
                                                 : 0;
  g.root_entry_count = boot.root_entry_count();
  g.root_sectors = (g.root_entry_count * 32 + g.bytes_per_sector - 1) / g.bytes_per_sector;
  g.total_sectors = boot.total_sectors();
  if (g.fat_sectors == 0) {
    return fail(problem, "sectors per FAT 0 is not at least 1");
  }
  g.root_first_sector = g.reserved_sectors + std::uint64_t{g.fat_count} * g.fat_sectors;
  g.first_data_sector = g.root_first_sector + g.root_sectors;
  if (g.total_sectors <= g.first_data_sector) {
    problem = "total sectors " + std::to_string(g.total_sectors) +
              " leaves no room for data after sector " + std::to_string(g.first_data_sector);
    return false;
  }
  if (g.total_sectors * g.bytes_per_sector > volume_bytes) {
    return fail(problem, "the file system is larger than the image or partition that holds it");
  }
  const std::uint64_t clusters = (g.total_sectors - g.first_data_sector) / g.sectors_per_cluster;
  if (clusters == 0 || clusters > kMaxFat32Clusters) {
    return fail(problem, "the boot sector gives a cluster count no FAT can hold");
  }
  g.cluster_count = static_cast<std::uint32_t>(clusters);
  g.type = type_by_cluster_count(g.cluster_count);
  if (fat_bytes_needed(g.type, g.cluster_count) >
      std::uint64_t{g.fat_sectors} * g.bytes_per_sector) {
    return fail(problem, "the FAT is too small for the clusters of the volume");
  }
  if (g.is_fat32()) {
    if (!check_fat32_fields(boot, g, problem)) {
      return false;
    }
  } else {
    if (g.root_entry_count == 0 || boot.fat_size16() == 0) {
      return fail(problem, "a FAT12/16 boot sector without a root directory or FAT size");
    }
    g.state_offset = BootSectorView::kStateFat16;
  }
  geometry = g;
  return true;
}

}  // namespace platform::image
