#include "testing/image/recording_block_device.h"

namespace test_doubles {

bool RecordingBlockDevice::write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) {
  if (!device_.write_sectors(first, bytes)) {
    return false;
  }
  events_.push_back({false, first, {bytes.begin(), bytes.end()}});
  return true;
}

bool RecordingBlockDevice::flush() {
  if (!device_.flush()) {
    return false;
  }
  events_.push_back({true, 0, {}});
  return true;
}

}  // namespace test_doubles
