// Which entries a search returns, as DOS decides it: the name against the 8 + 3 pattern, then
// the attribute bits against the mask. A drive asks wants_name() before it spends anything on
// an entry's attributes, and wants_attributes() once it has them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/dos_name.h"
#include "platform/dos/dos_types.h"

namespace platform {

class SearchFilter {
 public:
  SearchFilter(const NameLayout& pattern, std::uint8_t mask, bool directories_only)
      : pattern_(pattern),
        every_name_(pattern == kEveryName),
        mask_(mask),
        directories_only_(directories_only) {}

  // A search for directories alone passes files over unexamined; a pattern of nothing but "?"
  // ("*.*") matches every name without laying it out.
  bool wants_name(std::string_view dos_name, bool directory) const {
    return (directory || !directories_only_) &&
           (every_name_ || pattern_matches(pattern_, layout_of_name(dos_name)));
  }
  // Entries with the hidden, system or directory bit only when every such bit is in the mask.
  bool wants_attributes(std::uint8_t attributes) const {
    return (attributes & kRestrictedBits & ~mask_) == 0;
  }

 private:
  static constexpr NameLayout kEveryName = {'?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'};
  static constexpr std::uint8_t kRestrictedBits =
      attribute::kHidden | attribute::kSystem | attribute::kDirectory;

  NameLayout pattern_;
  bool every_name_;
  std::uint8_t mask_;
  bool directories_only_;
};

}  // namespace platform
