#include "platform/image/block_device_range.h"

namespace platform::image {

bool BlockDeviceRange::read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) {
  return fits_device(*this, first, bytes.size()) && device_.read_sectors(first_ + first, bytes);
}

bool BlockDeviceRange::write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) {
  return fits_device(*this, first, bytes.size()) && device_.write_sectors(first_ + first, bytes);
}

}  // namespace platform::image
