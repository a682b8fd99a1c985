// A device that fails one chosen call, or every call from it on, and passes the others on.
// Calls of every kind (read, write, flush) are counted together from 1.
#pragma once

#include <cstdint>

#include "platform/image/block_device.h"

namespace testing_image {

class FaultInjectingBlockDevice : public platform::image::BlockDevice {
 public:
  enum class Mode { kOnce, kFromThenOn };

  explicit FaultInjectingBlockDevice(platform::image::BlockDevice& device) : device_(device) {}

  // Fails call `call` (0: none) once or from then on.
  void fail_at(std::uint64_t call, Mode mode) {
    fail_call_ = call;
    mode_ = mode;
  }
  std::uint64_t calls() const { return calls_; }
  bool failed_any() const { return failed_any_; }

  std::uint32_t sector_size() const override { return device_.sector_size(); }
  std::uint64_t sector_count() const override { return device_.sector_count(); }
  bool read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) override {
    return pass() && device_.read_sectors(first, bytes);
  }
  bool write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) override {
    return pass() && device_.write_sectors(first, bytes);
  }
  bool flush() override { return pass() && device_.flush(); }

 private:
  bool pass() {
    ++calls_;
    const bool fails =
        fail_call_ != 0 && (mode_ == Mode::kOnce ? calls_ == fail_call_ : calls_ >= fail_call_);
    failed_any_ = failed_any_ || fails;
    return !fails;
  }

  platform::image::BlockDevice& device_;
  std::uint64_t fail_call_ = 0;
  Mode mode_ = Mode::kOnce;
  std::uint64_t calls_ = 0;
  bool failed_any_ = false;
};

}  // namespace testing_image
