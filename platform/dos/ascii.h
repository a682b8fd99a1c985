// ASCII case folding, as DOS names and FAT short names have it: only 'a' to 'z' change.
#pragma once

#include <cstdint>

namespace platform {

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr std::uint8_t ascii_upper(std::uint8_t byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<std::uint8_t>(byte - 'a' + 'A') : byte;
}

}  // namespace platform
