#include "platform/folder/dos_attribute_value.h"

#include <cstddef>
#include <cstdio>
#include <span>
#include <vector>

#include "platform/dos/little_endian.h"

namespace platform {

namespace {

// The fixed part of each version's structure: its size, and where its attribute word lies.
struct StructureLayout {
  std::size_t size;
  std::size_t attribute_offset;
};

// 1: attrib, ea_size, size, alloc_size, create_time, change_time.
// 2: flags, attrib, ea_size, size, alloc_size, create_time, change_time, write_time, name.
// 3: valid_flags, attrib, ea_size, size, alloc_size, create_time, change_time.
// 4: valid_flags, attrib, itime, create_time.    5: valid_flags, attrib, create_time.
std::optional<StructureLayout> layout_of_version(std::uint16_t version) {
  switch (version) {
    case 1:
      return StructureLayout{40, 0};
    case 2:
      return StructureLayout{52, 4};
    case 3:
      return StructureLayout{44, 4};
    case 4:
      return StructureLayout{24, 4};
    case 5:
      return StructureLayout{16, 4};
    default:
      return std::nullopt;
  }
}

constexpr std::size_t aligned(std::size_t offset, std::size_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

// Where the parts of a binary value lie.
struct BinaryValue {
  std::string_view hex;  // the string before its NUL
  std::uint16_t version = 0;
  std::size_t structure = 0;  // offset of the structure
  std::size_t attribute = 0;  // offset of the attribute word
};

std::span<const std::uint8_t> bytes_of(std::string_view value) {
  return {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()};
}

// The header after a hex string of `hex_size` characters: the version's offset.
constexpr std::size_t version_offset(std::size_t hex_size) {
  return aligned(hex_size + 1, 2);
}

constexpr std::size_t structure_offset(std::size_t hex_size) {
  return aligned(version_offset(hex_size) + 4, 4);
}

std::optional<BinaryValue> binary_value(std::string_view value) {
  const std::size_t nul = value.find('\0');
  if (nul == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t at = version_offset(nul);
  if (at + 4 > value.size()) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> bytes = bytes_of(value);
  const std::uint16_t version = read_u16(bytes, at);
  const std::optional<StructureLayout> layout = layout_of_version(version);
  const std::size_t structure = structure_offset(nul);
  if (read_u16(bytes, at + 2) != version || !layout || structure + layout->size > value.size()) {
    return std::nullopt;
  }
  return BinaryValue{value.substr(0, nul), version, structure,
                     structure + layout->attribute_offset};
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// "0x" and at least one hex digit; only the low byte matters, so there may be any number of
// higher digits.
std::optional<std::uint8_t> parse_hex_text(std::string_view value) {
  if (value.size() < 3 || value[0] != '0' || value[1] != 'x' || hex_digit_value(value[2]) < 0) {
    return std::nullopt;
  }
  unsigned bits = 0;
  for (std::size_t i = 2; i < value.size() && hex_digit_value(value[i]) >= 0; ++i) {
    bits = ((bits << 4) | static_cast<unsigned>(hex_digit_value(value[i]))) & 0xFFu;
  }
  return static_cast<std::uint8_t>(bits);
}

std::string hex_text(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::optional<std::uint8_t> parse_dos_attribute(std::string_view value) {
  if (const std::optional<BinaryValue> binary = binary_value(value)) {
    return static_cast<std::uint8_t>(read_u32(bytes_of(value), binary->attribute) & 0xFF);
  }
  return parse_hex_text(value);
}

std::string updated_dos_attribute(std::string_view old, std::uint8_t stored) {
  const std::optional<BinaryValue> binary = binary_value(old);
  if (!binary) {
    return hex_text(stored);
  }
  const std::uint32_t attribute =
      (read_u32(bytes_of(old), binary->attribute) & ~std::uint32_t{0xFF}) | stored;
  const std::string hex = binary->hex.empty() ? std::string() : hex_text(attribute);
  const std::size_t structure = structure_offset(hex.size());
  const std::string_view tail = old.substr(binary->structure);  // the structure and what follows
  std::vector<std::uint8_t> bytes(structure + tail.size(), 0);
  std::copy(hex.begin(), hex.end(), bytes.begin());
  write_u16(bytes, version_offset(hex.size()), binary->version);
  write_u16(bytes, version_offset(hex.size()) + 2, binary->version);
  std::copy(tail.begin(), tail.end(), bytes.begin() + static_cast<std::ptrdiff_t>(structure));
  write_u32(bytes, structure + (binary->attribute - binary->structure), attribute);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace platform
