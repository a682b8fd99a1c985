#include "testing/image/overlay_block_device.h"

#include <algorithm>

namespace test_doubles {

OverlayBlockDevice::OverlayBlockDevice(const std::vector<std::uint8_t>& base,
                                       std::uint32_t sector_size)
    : base_(base), sector_size_(sector_size) {}

bool OverlayBlockDevice::read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) {
  if (!platform::image::fits_device(*this, first, bytes.size())) {
    return false;
  }
  for (std::size_t done = 0; done < bytes.size(); done += sector_size_) {
    const std::uint64_t sector = first + done / sector_size_;
    const auto found = written_.find(sector);
    const std::uint8_t* from =
        found != written_.end() ? found->second.data() : base_.data() + sector * sector_size_;
    std::copy_n(from, sector_size_, bytes.begin() + static_cast<std::ptrdiff_t>(done));
  }
  return true;
}

bool OverlayBlockDevice::write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) {
  if (!platform::image::fits_device(*this, first, bytes.size())) {
    return false;
  }
  for (std::size_t done = 0; done < bytes.size(); done += sector_size_) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(done);
    written_[first + done / sector_size_].assign(begin, begin + sector_size_);
  }
  return true;
}

}  // namespace test_doubles
