// Drive C: for a Dos test, laid out on the real host (a TempDrive) or in memory. The memory
// one always stores DOS attributes, so that tests of hidden, system and stored read-only bits
// run on any host; the real one stores them where the host has user extended attributes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"

namespace test_support {

class LaidOutDrive {
 public:
  virtual ~LaidOutDrive() = default;
  // Host paths below the root, '/'-separated; parents are made as needed.
  virtual void write_file(const std::string& path, std::string_view data) = 0;
  virtual void make_directory(const std::string& path) = 0;
  // False where the host cannot store the value.
  virtual bool set_dos_attributes(const std::string& path, std::uint8_t value) = 0;
  virtual bool stores_attributes() const = 0;
  // The Dos on the drive as laid out so far, its current directory `current_directory` (a host
  // path below the root); made by the first call.
  virtual platform::Dos& dos(const std::string& current_directory = "") = 0;
};

std::unique_ptr<LaidOutDrive> real_drive();
std::unique_ptr<LaidOutDrive> memory_drive();

}  // namespace test_support
