// A device that passes every call on and keeps a record of each write and flush, from which a
// test builds the states a power loss could leave.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image/block_device.h"

namespace test_doubles {

struct DeviceEvent {
  bool flush = false;
  std::uint64_t first = 0;          // writes only
  std::vector<std::uint8_t> bytes;  // writes only
};

class RecordingBlockDevice : public platform::image::BlockDevice {
 public:
  explicit RecordingBlockDevice(platform::image::BlockDevice& device) : device_(device) {}

  std::uint32_t sector_size() const override { return device_.sector_size(); }
  std::uint64_t sector_count() const override { return device_.sector_count(); }
  bool read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) override {
    return device_.read_sectors(first, bytes);
  }
  bool write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) override;
  bool flush() override;

  const std::vector<DeviceEvent>& events() const { return events_; }
  void clear() { events_.clear(); }

 private:
  platform::image::BlockDevice& device_;
  std::vector<DeviceEvent> events_;
};

}  // namespace test_doubles
