// The drives a harness runs on: C: (and D:) in memory, seen through a fault injector so that a
// harness can fail any chosen host call. Building one costs no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/drive_setup.h"
#include "testing/fault_injecting_host_fs.h"
#include "testing/memory_host_fs.h"

namespace fuzz {

inline const std::string kDriveC = "/c";
inline const std::string kDriveD = "/d";

// Stops the harness with a message; libFuzzer records the input as a crash.
[[noreturn]] void finding(const char* what);

// A host path below a root as the drive model spells it: '\\' for '/'.
std::string dos_form(const std::string& host_path);

class MemoryDrive {
 public:
  // C: and D: with the given current directories (host paths below each root, made as needed).
  // Lay out the drive before the first dos(): the drive model reads each directory once per
  // visit, as it would see a drive that another process changes behind its back.
  explicit MemoryDrive(const std::string& c_directory = "", const std::string& d_directory = "");

  test_doubles::MemoryHostFs& memory() { return memory_; }
  test_doubles::FaultInjectingHostFs& faults() { return faults_; }
  platform::Dos& dos();

  void put(const std::string& path, std::string_view data) {
    memory_.put_file(kDriveC, path, data);
  }
  // Contents of a C: file, nullopt when there is none.
  std::optional<std::string> contents(const std::string& path) const;

  // Checks that hold after every operation: no handle left open and no path asked for that is
  // not a clean path below a root.
  void check_clean() const;

 private:
  test_doubles::MemoryHostFs memory_;
  test_doubles::FaultInjectingHostFs faults_{memory_};
  platform::DriveSetup setup_;
  std::unique_ptr<platform::Dos> dos_;
};

// Reads an input front to back; past the end it yields zeros and empty strings.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  std::string bytes(std::size_t count) {
    const std::size_t n = count < size_ - position_ ? count : size_ - position_;
    std::string out(reinterpret_cast<const char*>(data_ + position_), n);
    position_ += n;
    return out;
  }
  std::string rest() { return bytes(size_ - position_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace fuzz
