// A device that fails the calls a FaultPlan names and passes the others on. Calls of every kind
// (read, write, flush) are counted together from 1. A failed call reports only that it failed
// (a block device gives no reason), so the plan's error is not used.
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
#include "testing/fault_plan.h"

namespace test_doubles {

class FaultInjectingBlockDevice : public platform::image::BlockDevice {
 public:
  explicit FaultInjectingBlockDevice(platform::image::BlockDevice& device) : device_(device) {}
  ~FaultInjectingBlockDevice() override { pass_on_held_writes(); }
  FaultInjectingBlockDevice(const FaultInjectingBlockDevice&) = delete;
  FaultInjectingBlockDevice& operator=(const FaultInjectingBlockDevice&) = delete;

  void fail(const FaultPlan& plan) { plan_ = plan; }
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
  FaultPlan plan_;
  std::uint64_t calls_ = 0;
  bool failed_any_ = false;
  std::vector<HeldWrite> held_;
};

}  // namespace test_doubles
