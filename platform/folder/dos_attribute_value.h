// The value of the extended attribute user.DOSATTRIB, where Samba and Wine keep a file's DOS
// attributes, in both of its forms:
// - text: "0x" and hex digits, anything after the digits ignored (Wine, older Samba);
// - binary, as current Samba writes it: a NUL-terminated hex string (empty in current versions),
//   a 16-bit version, the same number again as the tag of what follows, and from the next
//   4-byte boundary the structure of that version (versions 1 to 5), all little-endian. Its
//   attribute field is a 32-bit word: first in version 1, after a 32-bit flags word in 2 to 5.
// A binary value is read by its attribute field, as Samba reads it; the hex string in front of
// a valid structure is not consulted. A value in neither form is no stored value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kDosAttributeName = "user.DOSATTRIB";

// The low byte of the attributes that `value` holds; nullopt when it holds none.
std::optional<std::uint8_t> parse_dos_attribute(std::string_view value);

// What to store so that a file whose value is `old` ("" for none) has the attributes `stored`:
// for a binary value the same value with only the attribute field's low byte changed (a hex
// string that was not empty rewritten to match, and the structure moved to its aligned place
// after it); otherwise the text form "0x%x".
std::string updated_dos_attribute(std::string_view old, std::uint8_t stored);

}  // namespace platform
