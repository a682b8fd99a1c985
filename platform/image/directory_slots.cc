#include "platform/image/directory_slots.h"

#include <algorithm>

#include "platform/dos/ascii.h"
#include "platform/dos/little_endian.h"

namespace platform::image {

void DirectoryEntry::set_name_field(const ShortName& name) {
  std::copy(name.begin(), name.end(), bytes_.begin());
}

void DirectoryEntry::set_word(std::size_t offset, std::uint16_t value) {
  write_u16(bytes_, offset, value);
}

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

bool name_field_of(std::string_view name, ShortName& field) {
  field.fill(' ');
  if (name == "." || name == "..") {
    std::copy(name.begin(), name.end(), field.begin());
    return true;
  }
  // The base into the first 8 bytes, after the one dot the extension into the last 3.
  const std::size_t size = name.size();
  std::size_t base = 0;
  while (base < size && name[base] != '.') {
    ++base;
  }
  const std::size_t extension = base == size ? 0 : size - base - 1;
  if (base == 0 || base > 8 || extension > 3) {
    return false;
  }
  for (std::size_t i = 0; i < base; ++i) {
    field[i] = ascii_upper(static_cast<std::uint8_t>(name[i]));
  }
  for (std::size_t i = 0; i < extension; ++i) {
    const char c = name[base + 1 + i];
    if (c == '.') {
      return false;  // a second dot
    }
    field[8 + i] = ascii_upper(static_cast<std::uint8_t>(c));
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
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + byte);
  }
  return sum;
}

}  // namespace platform::image
