// Names for temporary files: "~RF" and five hex digits, extension TMP, drawn at random so that
// two processes rarely try the same one. While a file is a temporary it is hidden and system to
// DOS: listings pass it over, and a later run can tell a leftover of a killed run (that name
// and those attributes, held by no living run) from a user's file, which it never removes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "platform/dos/dos_types.h"

namespace platform {

// Hidden and system, and the archive bit that every new file has; read-only and directory
// clear.
inline constexpr std::uint8_t kTemporaryAttributes =
    attribute::kHidden | attribute::kSystem | attribute::kArchive;

// True for a name that TemporaryNames makes.
bool is_temporary_name(std::string_view dos_name);

// True for an entry that a run of these programs left behind as a temporary: such a name, and
// exactly the temporary's attributes (`attributes` is the whole DOS attribute byte).
inline bool looks_like_leftover(std::string_view dos_name, std::uint8_t attributes) {
  constexpr std::uint8_t kCompared = attribute::kReadOnly | attribute::kHidden |
                                     attribute::kSystem | attribute::kDirectory |
                                     attribute::kArchive;
  return (attributes & kCompared) == kTemporaryAttributes && is_temporary_name(dos_name);
}

class TemporaryNames {
 public:
  // How many names a drive tries before it gives up on finding a free one.
  static constexpr int kTries = 64;

  TemporaryNames() : random_(std::random_device{}()) {}
  std::string next();

 private:
  std::minstd_rand random_;
};

}  // namespace platform
