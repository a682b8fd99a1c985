// user.DOSATTRIB values as any program with write access to a file may leave them: the text
// form, Samba's binary form and anything else.
//
// Input: one byte, the attributes to store; the rest, the value found on the file.
//
// Checked: reading never runs past the value; what a change stores reads back as the
// attributes stored; a change of a binary value keeps its version and every byte of its
// structure and what follows but the attribute field's low byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folder/dos_attribute_value.h"

namespace {

// The structure's offset in a binary value: after the hex string's NUL, the 16-bit version and
// its tag, at a 4-byte boundary.
std::size_t structure_offset(std::string_view value) {
  const std::size_t nul = value.find('\0');
  return ((nul + 1 + 1) / 2 * 2 + 4 + 3) / 4 * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto stored = data[0];
  const std::string_view old(reinterpret_cast<const char*>(data + 1), size - 1);
  static_cast<void>(platform::parse_dos_attribute(old));
  const std::string updated = platform::updated_dos_attribute(old, stored);
  if (platform::parse_dos_attribute(updated) != stored) {
    std::abort();
  }
  const bool binary = !updated.empty() && updated.find('\0') != std::string::npos;
  if (binary) {
    // The structure and what follows it, with the attribute field's low byte masked out: the
    // attribute word is the structure's first word in version 1, its second in the others.
    const std::string_view before = old.substr(structure_offset(old));
    const std::string_view after = std::string_view(updated).substr(structure_offset(updated));
    const std::size_t version_at = (old.find('\0') + 2) / 2 * 2;
    const std::size_t attribute = old[version_at] == 1 && old[version_at + 1] == 0 ? 0 : 4;
    if (before.size() != after.size()) {
      std::abort();
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (i != attribute && before[i] != after[i]) {
        std::abort();
      }
    }
  }
  return 0;
}
