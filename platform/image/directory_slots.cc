#include "platform/image/directory_slots.h"

#include <algorithm>
#include <array>

#include "platform/dos/ascii.h"
#include "platform/dos/little_endian.h"

namespace platform::image {

void DirectoryEntry::set_name_field(const ShortName& name) {
  std::copy(name.begin(), name.end(), bytes_.begin());
}

void DirectoryEntry::set_word(std::size_t offset, std::uint16_t value) {
  write_u16(bytes_, offset, value);
}

// Both words are written whatever the FAT type; a cluster number that fits 16 bits sets the high
// word to 0.
void DirectoryEntry::set_first_cluster(std::uint32_t cluster) {
  set_word(kFirstClusterHigh, static_cast<std::uint16_t>(cluster >> 16));
  set_word(kFirstClusterLow, static_cast<std::uint16_t>(cluster & 0xFFFF));
}

void DirectoryEntry::set_size(std::uint32_t size) {
  write_u32(bytes_, kSize, size);
}

std::string display_name(const ShortName& field) {
  std::string name;
  display_name_into(field, name);
  return name;
}

void display_name_into(const ShortName& field, std::string& out) {
  // Trailing spaces end each part; a space inside a stored name stays.
  std::array<char, 12> name{};
  std::size_t length = 0;
  std::size_t base_end = 8;
  while (base_end > 0 && field[base_end - 1] == ' ') {
    --base_end;
  }
  for (std::size_t i = 0; i < base_end; ++i) {
    name[length++] =
        static_cast<char>(i == 0 && field[i] == DirectoryEntry::kKanjiE5 ? 0xE5 : field[i]);
  }
  std::size_t extension_end = 11;
  while (extension_end > 8 && field[extension_end - 1] == ' ') {
    --extension_end;
  }
  if (extension_end > 8) {
    name[length++] = '.';
    for (std::size_t i = 8; i < extension_end; ++i) {
      name[length++] = static_cast<char>(field[i]);
    }
  }
  out.assign(name.data(), length);
}

namespace {

// Each byte as a name field holds it: ASCII letters upper-cased.
constexpr std::array<std::uint8_t, 256> kFieldBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte) {
    table[byte] = ascii_upper(static_cast<std::uint8_t>(byte));
  }
  return table;
}();

std::uint8_t field_byte(char c) { return kFieldBytes[static_cast<std::uint8_t>(c)]; }

}  // namespace

// The base up to the dot, then the extension, each in a loop of its own, with one table look-up
// a byte: every look-up of a name comes through here.
bool name_field_of(std::string_view name, ShortName& field) {
  field.fill(' ');
  const std::size_t size = name.size();
  if (size == 0 || size > 12) {
    return false;
  }
  const char* const text = name.data();
  if (text[0] == '.') {  // no base: only "." and ".." are names
    if (name != "." && name != "..") {
      return false;
    }
    std::copy(name.begin(), name.end(), field.begin());
    return true;
  }
  std::size_t at = 0;
  for (; at < size && text[at] != '.'; ++at) {
    if (at == 8) {
      return false;  // the base is too long
    }
    field[at] = field_byte(text[at]);
  }
  std::size_t to = 8;
  for (std::size_t from = at + 1; from < size; ++from, ++to) {
    if (text[from] == '.' || to == 11) {
      return false;  // a second dot, or the extension is too long
    }
    field[to] = field_byte(text[from]);
  }
  if (field[0] == DirectoryEntry::kFreeMark) {
    field[0] = DirectoryEntry::kKanjiE5;
  }
  return true;
}

bool same_name(const ShortName& entry, const ShortName& field) {
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (ascii_upper(entry[i]) != ascii_upper(field[i])) {
      return false;
    }
  }
  return true;
}

std::uint8_t long_name_checksum(const ShortName& field) {
  std::uint8_t sum = 0;
  for (const std::uint8_t byte : field) {
    // Rotates the 8-bit sum right by one and adds the byte, modulo 256: after 'A' (0x41) the
    // rotation gives 0xA0, and adding 'B' (0x42) makes 0xE2.
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + byte);
  }
  return sum;
}

}  // namespace platform::image
