#include "platform/dos/dos_name.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/dos/ascii.h"

namespace platform {

namespace {

constexpr std::size_t kNameField = 8;
constexpr std::size_t kExtensionField = 3;

// The characters DOS allows in names: letters, digits, the punctuation below and every byte
// from 0x80. A table, because every character of every path comes through here.
constexpr std::array<bool, 256> kNameCharacters = [] {
  std::array<bool, 256> table{};
  for (std::size_t byte = 0x80; byte < table.size(); ++byte) {
    table[byte] = true;
  }
  for (char c = 'A'; c <= 'Z'; ++c) {
    table[static_cast<unsigned char>(c)] = true;
    table[static_cast<unsigned char>(c - 'A' + 'a')] = true;
  }
  for (char c = '0'; c <= '9'; ++c) {
    table[static_cast<unsigned char>(c)] = true;
  }
  for (const char c : std::string_view("!#$%&'()-@^_`{}~")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

// Each byte upper-cased when DOS allows it in a name, '.' as itself, and 0 for any other.
constexpr std::array<char, 256> kFoldedNameCharacters = [] {
  std::array<char, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte) {
    if (kNameCharacters[byte]) {
      table[byte] = ascii_upper(static_cast<char>(static_cast<unsigned char>(byte)));
    }
  }
  table[static_cast<unsigned char>('.')] = '.';
  return table;
}();

bool is_name_character(char c) {
  return kNameCharacters[static_cast<unsigned char>(c)];
}

bool valid_field(std::string_view field, std::size_t width, bool wildcards) {
  if (field.size() > width) {
    return false;
  }
  for (char c : field) {
    if (!is_name_character(c) && !(wildcards && (c == '?' || c == '*'))) {
      return false;
    }
  }
  return true;
}

// Splits at the one dot; false when there are several.
bool split_name(std::string_view name, std::string_view& base, std::string_view& extension,
                bool& has_dot) {
  const std::size_t dot = name.find('.');
  has_dot = dot != std::string_view::npos;
  base = name.substr(0, dot);
  extension = has_dot ? name.substr(dot + 1) : std::string_view{};
  return extension.find('.') == std::string_view::npos;
}

void lay_out_field(std::string_view field, char* out, std::size_t width, bool wildcards) {
  std::size_t i = 0;
  for (; i < field.size() && i < width; ++i) {
    if (wildcards && field[i] == '*') {
      break;
    }
    out[i] = ascii_upper(field[i]);
  }
  const bool star = i < field.size() && field[i] == '*';
  for (; i < width; ++i) {
    out[i] = star ? '?' : ' ';
  }
}

}  // namespace

// One pass over the name, the base up to the dot and then the extension, checking and
// upper-casing straight into `out`, whose storage is reused, and into its 8 + 3 layout: every
// path component of every call comes through here.
bool dos_name_into(std::string_view name, std::string& out, NameLayout& layout) {
  const std::size_t size = name.size();
  if (size == 0 || size > kNameField + 1 + kExtensionField) {
    return false;
  }
  std::array<char, kNameField + 1 + kExtensionField> folded;
  layout.fill(' ');
  const char* const text = name.data();
  std::size_t dot = 0;
  for (; dot < size && text[dot] != '.'; ++dot) {
    folded[dot] = kFoldedNameCharacters[static_cast<unsigned char>(text[dot])];
    if (folded[dot] == '\0' || dot == kNameField) {
      return false;  // not a name character, or the base is too long
    }
    layout[dot] = folded[dot];
  }
  if (dot == 0) {
    return false;
  }
  if (dot != size) {
    if (size - dot - 1 == 0 || size - dot - 1 > kExtensionField) {
      return false;
    }
    folded[dot] = '.';
    for (std::size_t i = dot + 1; i < size; ++i) {
      folded[i] = kFoldedNameCharacters[static_cast<unsigned char>(text[i])];
      if (folded[i] == '\0' || folded[i] == '.') {
        return false;  // not a name character, or a second dot
      }
      layout[kNameField + i - dot - 1] = folded[i];
    }
  }
  out.assign(folded.data(), size);
  return true;
}

bool dos_name_into(std::string_view name, std::string& out) {
  NameLayout layout;
  return dos_name_into(name, out, layout);
}

bool dos_name_in_path_into(std::string_view component, std::string& out, NameLayout& layout) {
  if (component.size() > 1 && component.back() == '.' &&
      component.find('.') == component.size() - 1) {
    component.remove_suffix(1);
  }
  return dos_name_into(component, out, layout);
}

bool dos_name_in_path_into(std::string_view component, std::string& out) {
  NameLayout layout;
  return dos_name_in_path_into(component, out, layout);
}

std::optional<std::string> dos_name_of(std::string_view name) {
  std::optional<std::string> result(std::in_place);
  if (!dos_name_into(name, *result)) {
    result.reset();
  }
  return result;
}

std::optional<std::string> dos_name_in_path(std::string_view component) {
  std::optional<std::string> result(std::in_place);
  if (!dos_name_in_path_into(component, *result)) {
    result.reset();
  }
  return result;
}

NameLayout layout_of_name(std::string_view dos_name) {
  NameLayout layout;
  layout.fill(' ');
  if (dos_name == "." || dos_name == "..") {
    lay_out_field(dos_name, layout.data(), kNameField, false);
    return layout;
  }
  std::string_view base;
  std::string_view extension;
  bool has_dot = false;
  split_name(dos_name, base, extension, has_dot);
  lay_out_field(base, layout.data(), kNameField, false);
  lay_out_field(extension, layout.data() + kNameField, kExtensionField, false);
  return layout;
}

std::optional<NameLayout> layout_of_pattern(std::string_view pattern) {
  if (pattern == "*.*") {  // every name: what most searches ask for
    NameLayout every;
    every.fill('?');
    return every;
  }
  if (pattern == "." || pattern == "..") {
    return layout_of_name(pattern);
  }
  std::string_view base;
  std::string_view extension;
  bool has_dot = false;
  if (pattern.empty() || !split_name(pattern, base, extension, has_dot) ||
      !valid_field(base, kNameField, true) || !valid_field(extension, kExtensionField, true)) {
    return std::nullopt;
  }
  NameLayout layout;
  lay_out_field(base, layout.data(), kNameField, true);
  lay_out_field(extension, layout.data() + kNameField, kExtensionField, true);
  return layout;
}

bool pattern_matches(const NameLayout& pattern, const NameLayout& name) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace platform
