// A disk as the FAT engine sees it: numbered sectors of one size, read and written whole.
//
// Writes may be held back by the device and reach the medium in any order until flush()
// returns; a flush orders them: every write made before it is on the medium before any write
// made after it.
//
// Error rule: a failing read, write or flush returns false and gives no reason (the caller
// knows what it was doing: the FAT engine reports a read fault or a write fault); the bytes of
// a failed read are undefined, what a failed write left on the medium is unknown, and the
// device stays usable. No call throws.
#pragma once

#include <cstdint>
#include <span>

namespace platform::image {

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;

  virtual std::uint32_t sector_size() const = 0;
  virtual std::uint64_t sector_count() const = 0;
  // `bytes` holds a whole number of sectors, all of them inside the device.
  virtual bool read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) = 0;
  virtual bool write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) = 0;
  virtual bool flush() = 0;
};

// Whether `byte_count` bytes from sector `first` are whole sectors inside the device.
inline bool fits_device(const BlockDevice& device, std::uint64_t first, std::size_t byte_count) {
  const std::uint32_t size = device.sector_size();
  if (size == 0 || byte_count % size != 0) {
    return false;
  }
  const std::uint64_t count = byte_count / size;
  return first <= device.sector_count() && count <= device.sector_count() - first;
}

}  // namespace platform::image
