// The order of start list titles: byte by byte, letters folded to lower case only where the
// two bytes differ, so "Payroll" and "payroll" are equal and "_" sorts before every letter.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>

#include "retire/start_list_record.h"

namespace retire {

// A title in a form that compares in a few word comparisons: its bytes with "A" to "Z" folded
// to "a" to "z", cut at its end and NUL-filled to 32 bytes, as four words whose first byte is
// the most significant. Folding both bytes where they are equal changes nothing, and no other
// byte folds to NUL, so the keys order exactly as the titles do.
class TitleKey {
 public:
  TitleKey() = default;  // the empty title
  explicit TitleKey(TitleField field);

  friend std::strong_ordering operator<=>(const TitleKey& a, const TitleKey& b) {
    for (std::size_t i = 0; i < a.words_.size(); ++i) {
      if (a.words_[i] != b.words_[i]) {
        return a.words_[i] <=> b.words_[i];
      }
    }
    return std::strong_ordering::equal;
  }
  friend bool operator==(const TitleKey& a, const TitleKey& b) { return (a <=> b) == 0; }

 private:
  std::array<std::uint64_t, 4> words_{};
};

}  // namespace retire
