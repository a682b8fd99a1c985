#include "testing/image/fault_injecting_block_device.h"

#include <algorithm>

namespace test_doubles {

bool FaultInjectingBlockDevice::read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) {
  if (!pass() || !device_.read_sectors(first, bytes)) {
    return false;
  }
  const std::uint32_t size = sector_size();
  const std::uint64_t end = first + bytes.size() / size;
  for (const HeldWrite& write : held_) {  // in order, so a later write wins
    const std::uint64_t write_end = write.first + write.bytes.size() / size;
    const std::uint64_t from = std::max(first, write.first);
    const std::uint64_t to = std::min(end, write_end);
    if (from < to) {
      std::copy_n(write.bytes.begin() + static_cast<std::ptrdiff_t>((from - write.first) * size),
                  (to - from) * size,
                  bytes.begin() + static_cast<std::ptrdiff_t>((from - first) * size));
    }
  }
  return true;
}

bool FaultInjectingBlockDevice::write_sectors(std::uint64_t first,
                                              std::span<const std::uint8_t> bytes) {
  if (!pass() || !platform::image::fits_device(*this, first, bytes.size())) {
    return false;
  }
  held_.push_back({first, {bytes.begin(), bytes.end()}});
  return true;
}

bool FaultInjectingBlockDevice::flush() {
  if (!pass()) {
    held_.clear();
    return false;
  }
  return pass_on_held_writes() && device_.flush();
}

bool FaultInjectingBlockDevice::pass() {
  ++calls_;
  const bool fails = plan_.fails(calls_);
  failed_any_ = failed_any_ || fails;
  return !fails;
}

bool FaultInjectingBlockDevice::pass_on_held_writes() {
  bool ok = true;
  for (const HeldWrite& write : held_) {
    ok = device_.write_sectors(write.first, write.bytes) && ok;
  }
  held_.clear();
  return ok;
}

}  // namespace test_doubles
