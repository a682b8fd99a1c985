// Drives laid out for the cvnsync tests.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/temp_drive.h"

namespace cvnsync_test {

inline constexpr const char* kMasterHostPath = "CVN/SYBASRW.LD4";
inline const std::string kOldTarget = "old copy\r\n";

// Binary content of `size` bytes that no shifted or cut copy matches, with CR, LF and Ctrl-Z
// bytes among them.
inline std::string master_content(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  return bytes;
}

inline std::string target_in(const std::string& directory) {
  return directory + "/SYBASRW.LD4";
}

}  // namespace cvnsync_test
