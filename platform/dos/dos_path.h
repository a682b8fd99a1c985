// DOS paths as text: an optional drive prefix "D:", "\" or "/" between components, absolute
// when a separator follows the drive. "." and ".." are applied to the path itself, as DOS
// does, before any directory is looked at.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A directory path holds at most this many characters below "X:\".
inline constexpr std::size_t kMaxDirectoryPath = 63;

struct DosPathText {
  std::optional<int> drive;  // 0 = A, when the path names one
  bool absolute = false;
  // Every component as typed; the last is empty when the path ends in a separator (or is
  // empty, or only a drive and a separator).
  std::vector<std::string_view> components;
};

// False for a malformed path: a bad drive prefix or an empty component between separators.
bool parse_dos_path(std::string_view text, DosPathText& out);

// Whether `text` is one component of a relative path on the current drive (no drive prefix and
// no separator), as parse_dos_path would find it.
bool is_one_component(std::string_view text);

// Applies `components` to `directory` (upper-case DOS names from the root): "." stays, ".."
// goes up, any other must be a DOS name (upper-cased on the way). False when ".." would leave
// the root or a component is not a DOS name.
bool apply_components(std::vector<std::string>& directory,
                      const std::vector<std::string_view>& components);

// "A\B" for {"A", "B"}; "" for the root.
std::string joined_dos_path(const std::vector<std::string>& directory);

// Whether the directory fits in DOS's 63 characters.
bool within_directory_limit(const std::vector<std::string>& directory);

}  // namespace platform
