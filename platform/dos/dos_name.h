// DOS 8.3 names: validation and upper-casing, the 8 + 3 layout padded with spaces, and the
// wildcard match that DOS searches use.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A name or pattern in its 8 + 3 field form, padded with spaces.
using NameLayout = std::array<char, 11>;

// The name with ASCII letters upper-cased when it is a DOS name (1 to 8 characters, optionally
// "." and 1 to 3 more, of the characters DOS allows); nullopt otherwise. Host names are taken
// exactly as they are: "FOO." is not a host entry's DOS name.
std::optional<std::string> dos_name_of(std::string_view name);

// As dos_name_of, for a name typed in a path: one trailing "." without an extension is dropped
// ("FOO." is "FOO").
std::optional<std::string> dos_name_in_path(std::string_view component);

// As dos_name_of and dos_name_in_path, into `out` (its storage reused); false, with `out` left
// unspecified, when the name is no DOS name.
bool dos_name_into(std::string_view name, std::string& out);
bool dos_name_in_path_into(std::string_view component, std::string& out);
// As dos_name_into and dos_name_in_path_into, laying the name out as layout_of_name does in the
// same pass.
bool dos_name_into(std::string_view name, std::string& out, NameLayout& layout);
bool dos_name_in_path_into(std::string_view component, std::string& out, NameLayout& layout);

// The 8 + 3 layout of a DOS name; "." and ".." are laid out with their dots in the name field.
NameLayout layout_of_name(std::string_view dos_name);

// The 8 + 3 layout of a search pattern: "*" fills the rest of its field with "?". nullopt when
// the pattern cannot match any name (a character DOS does not allow, a field too long).
std::optional<NameLayout> layout_of_pattern(std::string_view pattern);

// "?" matches any character, a padding space included.
bool pattern_matches(const NameLayout& pattern, const NameLayout& name);

}  // namespace platform
