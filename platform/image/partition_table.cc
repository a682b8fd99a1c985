#include "platform/image/partition_table.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/image/boot_sector.h"
#include "platform/dos/little_endian.h"

namespace platform::image {

namespace {

// Four entries of 16 bytes from 446 end at 510, where the signature starts. Entry 1 begins at 462,
// with its type at 466, start at 470 and count at 474.
constexpr std::size_t kFirstEntry = 446;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kEntryType = 4;
constexpr std::size_t kEntryStart = 8;
constexpr std::size_t kEntryCount = 12;
constexpr unsigned kPrimaryEntries = 4;

using Sector = std::array<std::uint8_t, kPartitionUnit>;

struct Entry {
  std::uint8_t type = 0;
  std::uint64_t start = 0;  // relative, as stored
  std::uint64_t count = 0;
};

Entry entry_at(const Sector& sector, unsigned index) {
  const std::span<const std::uint8_t> bytes(sector);
  const std::size_t at = kFirstEntry + index * kEntrySize;
  return {sector[at + kEntryType], read_u32(bytes, at + kEntryStart),
          read_u32(bytes, at + kEntryCount)};
}

bool is_extended_type(std::uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

bool has_signature(const Sector& sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

constexpr std::size_t kEntryStatus = 0;

// A table of at least one partition whose entries all carry a valid status byte. A boot loader's
// master boot record may start with a jump as a boot sector does; its table tells them apart.
bool has_partition_entries(const Sector& sector) {
  bool any = false;
  for (unsigned i = 0; i < kPrimaryEntries; ++i) {
    const std::uint8_t status = sector[kFirstEntry + i * kEntrySize + kEntryStatus];
    if (status != 0x00 && status != 0x80) {
      return false;
    }
    const Entry entry = entry_at(sector, i);
    any = any || (entry.type != 0 && entry.count != 0);
  }
  return any;
}

// A boot sector, also one whose fields are out of range (mounting names the field): a jump at
// its start and no partition table after it.
bool is_boot_sector(const Sector& sector) {
  return looks_like_boot_sector(sector) ||
         (BootSectorView(sector).has_jump() && !has_partition_entries(sector));
}

std::string hex_type(std::uint8_t type) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[type >> 4] + kDigits[type & 0xF];
}

// A partition found in the tables, numbered as DOS_PARTITION_X counts.
struct Partition {
  unsigned number = 0;
  std::uint8_t type = 0;
  VolumeExtent extent;
};

class TableReader {
 public:
  explicit TableReader(BlockDevice& device) : device_(device) {}

  bool read(std::uint64_t unit, Sector& sector) {
    return unit < device_.sector_count() && device_.read_sectors(unit, sector);
  }

  // The primary entries, then the logical drives in chain order. A chain that leaves the image,
  // is damaged, loops or runs past kMaxLogicalDrives ends there.
  void list(const Sector& mbr, std::vector<Partition>& partitions) {
    const Entry* extended = nullptr;
    Entry entries[kPrimaryEntries];
    for (unsigned i = 0; i < kPrimaryEntries; ++i) {
      entries[i] = entry_at(mbr, i);
      partitions.push_back({i + 1, entries[i].type, {entries[i].start, entries[i].count}});
      if (is_extended_type(entries[i].type) && extended == nullptr && entries[i].start != 0) {
        extended = &entries[i];
      }
    }
    if (extended != nullptr) {
      list_logical(*extended, partitions);
    }
  }

 private:
  // The chain of extended boot records in chain order, wherever each lies in the extended
  // partition (fdisk leaves them out of disk order when a logical drive is added before
  // another). It ends at a record seen before, one outside the extended partition or the
  // image, one without a signature, or after kMaxLogicalDrives.
  void list_logical(const Entry& extended, std::vector<Partition>& partitions) {
    std::vector<std::uint64_t> seen;
    std::uint64_t ebr = extended.start;
    for (unsigned n = 0; n < kMaxLogicalDrives; ++n) {
      Sector sector;
      if (!read(ebr, sector) || !has_signature(sector)) {
        return;
      }
      seen.push_back(ebr);
      const Entry logical = entry_at(sector, 0);
      const Entry next = entry_at(sector, 1);
      partitions.push_back(
          {kPrimaryEntries + 1 + n, logical.type, {ebr + logical.start, logical.count}});
      if (!is_extended_type(next.type) || next.start == 0 || next.start >= extended.count) {
        return;
      }
      ebr = extended.start + next.start;
      if (std::find(seen.begin(), seen.end(), ebr) != seen.end()) {
        return;
      }
    }
  }

  BlockDevice& device_;
};

bool check_inside(const BlockDevice& device, const Partition& partition, std::string& problem) {
  const VolumeExtent& extent = partition.extent;
  // The test of `first` against the size comes before the subtraction, which therefore cannot
  // wrap. On 1000 sectors, a partition at 900 may have 100 sectors but not 101.
  if (extent.first == 0 || extent.count == 0 || extent.first >= device.sector_count() ||
      extent.count > device.sector_count() - extent.first) {
    problem = "partition " + std::to_string(partition.number) + " lies outside the image";
    return false;
  }
  return true;
}

bool choose(const BlockDevice& device, const std::vector<Partition>& partitions, unsigned wanted,
            VolumeExtent& extent, std::string& problem) {
  for (const Partition& partition : partitions) {
    if (wanted == 0 ? !is_fat_partition_type(partition.type) : partition.number != wanted) {
      continue;
    }
    // Reached only when an empty entry was asked for by number; it gets the "does not exist"
    // message below.
    if (partition.type == 0) {
      break;
    }
    if (!is_fat_partition_type(partition.type)) {
      problem = "partition " + std::to_string(wanted) + " is of type " + hex_type(partition.type) +
                ", not FAT";
      return false;
    }
    // With `wanted` 0 this also ends the search: a first FAT partition outside the image is
    // reported, not passed over for a later one.
    if (!check_inside(device, partition, problem)) {
      return false;
    }
    extent = partition.extent;
    return true;
  }
  problem = wanted == 0 ? "no FAT partition on the disk"
                        : "partition " + std::to_string(wanted) + " does not exist";
  return false;
}

}  // namespace

bool is_fat_partition_type(std::uint8_t type) {
  switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      return true;
    default:
      return false;
  }
}

bool locate_volume(BlockDevice& device, unsigned partition, VolumeExtent& extent,
                   std::string& problem) {
  if (device.sector_size() != kPartitionUnit) {
    problem = "a device of sectors other than 512 bytes";
    return false;
  }
  TableReader reader(device);
  Sector first;
  if (!reader.read(0, first)) {
    problem = "an image too small or unreadable";
    return false;
  }
  if (is_boot_sector(first)) {
    if (partition != 0) {
      problem = "a bare FAT volume without a partition table";
      return false;
    }
    extent = {0, device.sector_count()};
    return true;
  }
  if (!has_signature(first)) {
    problem = "neither a FAT boot sector nor a partition table";
    return false;
  }
  std::vector<Partition> partitions;
  reader.list(first, partitions);
  return choose(device, partitions, partition, extent, problem);
}

}  // namespace platform::image
