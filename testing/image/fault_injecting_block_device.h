// A device that fails one chosen call, or every call from it on, and passes the others on.
// Calls of every kind (read, write, flush) are counted together from 1.
//
// Writes are held back until the next flush, and reads see them: a flush that succeeds puts
// them on the inner device in order, one that fails drops them, as when a real flush fails to
// write them out (the folder backend's fault-injecting host drops a failed close's writes
// alike). A failed write does nothing. Writes still held back when the device goes reach the
// inner device, as a host writes back what it holds.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image/block_device.h"

namespace test_doubles {

class FaultInjectingBlockDevice : public platform::image::BlockDevice {
 public:
  enum class Mode { kOnce, kFromThenOn };

  explicit FaultInjectingBlockDevice(platform::image::BlockDevice& device) : device_(device) {}
  ~FaultInjectingBlockDevice() override { pass_on_held_writes(); }
  FaultInjectingBlockDevice(const FaultInjectingBlockDevice&) = delete;
  FaultInjectingBlockDevice& operator=(const FaultInjectingBlockDevice&) = delete;

  // Fails call `call` (0: none) once or from then on.
  void fail_at(std::uint64_t call, Mode mode) {
    fail_call_ = call;
    mode_ = mode;
  }
  std::uint64_t calls() const { return calls_; }
  bool failed_any() const { return failed_any_; }

  std::uint32_t sector_size() const override { return device_.sector_size(); }
  std::uint64_t sector_count() const override { return device_.sector_count(); }
  bool read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) override;
  bool write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) override;
  bool flush() override;

 private:
  struct HeldWrite {
    std::uint64_t first = 0;
    std::vector<std::uint8_t> bytes;
  };

  bool pass();
  bool pass_on_held_writes();

  platform::image::BlockDevice& device_;
  std::uint64_t fail_call_ = 0;
  Mode mode_ = Mode::kOnce;
  std::uint64_t calls_ = 0;
  bool failed_any_ = false;
  std::vector<HeldWrite> held_;
};

}  // namespace test_doubles
