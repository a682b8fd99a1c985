// The boot sector of a FAT volume: its BIOS parameter block as a typed view, and the geometry
// derived from it once every field has been checked against the volume that holds it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform::image {

enum class FatType : std::uint8_t { kFat12, kFat16, kFat32 };

// Read access to the fields of a boot sector (at least 512 bytes).
class BootSectorView {
 public:
  static constexpr std::size_t kBytesPerSector = 11;
  static constexpr std::size_t kSectorsPerCluster = 13;
  static constexpr std::size_t kReservedSectors = 14;
  static constexpr std::size_t kFatCount = 16;
  static constexpr std::size_t kRootEntryCount = 17;
  static constexpr std::size_t kTotalSectors16 = 19;
  static constexpr std::size_t kFatSize16 = 22;
  static constexpr std::size_t kTotalSectors32 = 32;
  static constexpr std::size_t kFatSize32 = 36;
  static constexpr std::size_t kExtendedFlags = 40;
  static constexpr std::size_t kFsVersion = 42;
  static constexpr std::size_t kRootCluster = 44;
  static constexpr std::size_t kFsInfoSector = 48;
  // The byte whose bit 0 says the volume was not cleanly unmounted, as the Linux driver keeps
  // it (BS_Reserved1 of FAT12/16 and of FAT32).
  static constexpr std::size_t kStateFat16 = 37;
  static constexpr std::size_t kStateFat32 = 65;
  static constexpr std::size_t kSignature = 510;
  static constexpr std::size_t kMinimumSize = 512;

  explicit BootSectorView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool has_jump() const;
  bool has_signature() const;
  std::uint16_t bytes_per_sector() const;
  std::uint8_t sectors_per_cluster() const { return bytes_[kSectorsPerCluster]; }
  std::uint16_t reserved_sectors() const;
  std::uint8_t fat_count() const { return bytes_[kFatCount]; }
  std::uint16_t root_entry_count() const;
  std::uint32_t total_sectors() const;  // the 16-bit field, or the 32-bit one when it is 0
  std::uint16_t fat_size16() const;
  std::uint32_t fat_size32() const;
  std::uint16_t extended_flags() const;
  std::uint16_t fs_version() const;
  std::uint32_t root_cluster() const;
  std::uint16_t fs_info_sector() const;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Where everything of a volume lies, in volume sectors.
struct VolumeGeometry {
  FatType type = FatType::kFat12;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t fat_sectors = 0;        // one copy
  std::uint32_t active_fat = 0;         // the copy read (FAT32 with mirroring off: the active one)
  std::uint64_t root_first_sector = 0;  // FAT12/16: the fixed root directory
  std::uint32_t root_sectors = 0;
  std::uint32_t root_entry_count = 0;
  std::uint32_t root_cluster = 0;    // FAT32
  std::uint32_t fs_info_sector = 0;  // FAT32; 0 when there is none
  std::uint64_t first_data_sector = 0;
  std::uint32_t cluster_count = 0;  // clusters 2 .. cluster_count + 1
  std::uint64_t total_sectors = 0;
  std::size_t state_offset = 0;  // of the dirty flag in the boot sector

  std::uint32_t cluster_bytes() const { return bytes_per_sector * sectors_per_cluster; }
  bool is_fat32() const { return type == FatType::kFat32; }
  // How many clusters `bytes` of a file fill.
  std::uint32_t clusters_for(std::uint64_t bytes) const {
    return static_cast<std::uint32_t>((bytes + cluster_bytes() - 1) / cluster_bytes());
  }
  std::uint32_t max_cluster() const { return cluster_count + 1; }
  bool is_data_cluster(std::uint32_t cluster) const {
    return cluster >= 2 && cluster <= max_cluster();
  }
  std::uint64_t cluster_sector(std::uint32_t cluster) const {
    return first_data_sector + std::uint64_t{cluster - 2} * sectors_per_cluster;
  }
};

// Whether the sector could be a boot sector at all (a jump and a sector size), which tells a
// bare volume from a master boot record.
bool looks_like_boot_sector(std::span<const std::uint8_t> sector);

// Checks the boot sector against a volume of `volume_bytes` and derives its geometry. On
// failure `problem` says what is wrong ("the file system is larger than its partition").
bool read_geometry(std::span<const std::uint8_t> sector, std::uint64_t volume_bytes,
                   VolumeGeometry& geometry, std::string& problem);

}  // namespace platform::image
