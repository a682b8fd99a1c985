// Where a FAT volume lies in a disk image: the whole image (a bare volume that starts with its
// boot sector) or one partition of a disk with a master boot record.
//
// Partitions are numbered as DOS_PARTITION_X counts them: 1 to 4 are the primary entries of the
// master boot record in table order, 5 and up the logical drives of the extended partition in
// the order of its chain of extended boot records. Tables count in 512-byte units. Every field
// is checked: a chain that loops or runs long ends the walk, and a partition that does not lie
// inside the image is refused.
#pragma once

#include <cstdint>
#include <string>

#include "platform/image/block_device.h"

namespace platform::image {

struct VolumeExtent {
  std::uint64_t first = 0;  // in 512-byte units from the start of the image
  std::uint64_t count = 0;
};

inline constexpr std::uint32_t kPartitionUnit = 512;
inline constexpr unsigned kMaxLogicalDrives = 128;

// Whether `type` is a FAT partition type DOS mounts (0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E).
bool is_fat_partition_type(std::uint8_t type);

// Finds the volume: `partition` 0 means the bare volume, or on a partitioned disk its first
// FAT partition (primary entries first, then the logical drives); 1 and up name one partition.
// On failure `problem` says what was found instead ("partition 2 is of type 0x83, not FAT").
// The device counts 512-byte units.
bool locate_volume(BlockDevice& device, unsigned partition, VolumeExtent& extent,
                   std::string& problem);

}  // namespace platform::image
