#include "testing/image/memory_block_device.h"

#include <algorithm>
#include <cstring>

namespace test_doubles {

MemoryBlockDevice::MemoryBlockDevice(std::vector<std::uint8_t> bytes, std::uint32_t sector_size)
    : bytes_(std::move(bytes)),
      sector_size_(sector_size),
      sector_count_(bytes_.size() / sector_size) {}

MemoryBlockDevice::MemoryBlockDevice(std::vector<std::uint8_t> bytes, std::uint32_t sector_size,
                                     std::uint64_t sector_count)
    : bytes_(std::move(bytes)), sector_size_(sector_size), sector_count_(sector_count) {}

bool MemoryBlockDevice::read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) {
  if (!platform::image::fits_device(*this, first, bytes.size())) {
    return false;
  }
  for (std::size_t done = 0; done < bytes.size(); done += sector_size_) {
    const std::uint64_t sector = first + done / sector_size_;
    const std::uint64_t offset = sector * sector_size_;
    std::uint8_t* out = bytes.data() + done;
    if (offset + sector_size_ <= bytes_.size()) {
      std::memcpy(out, bytes_.data() + offset, sector_size_);
    } else if (auto found = sparse_.find(sector); found != sparse_.end()) {
      std::memcpy(out, found->second.data(), sector_size_);
    } else {
      std::fill_n(out, sector_size_, 0);
      if (offset < bytes_.size()) {
        std::memcpy(out, bytes_.data() + offset, bytes_.size() - offset);
      }
    }
  }
  return true;
}

bool MemoryBlockDevice::write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) {
  if (!platform::image::fits_device(*this, first, bytes.size())) {
    return false;
  }
  for (std::size_t done = 0; done < bytes.size(); done += sector_size_) {
    const std::uint64_t sector = first + done / sector_size_;
    const std::uint64_t offset = sector * sector_size_;
    const std::uint8_t* in = bytes.data() + done;
    if (offset + sector_size_ <= bytes_.size()) {
      std::memcpy(bytes_.data() + offset, in, sector_size_);
    } else {
      sparse_[sector].assign(in, in + sector_size_);
    }
  }
  return true;
}

}  // namespace test_doubles
