#include "retire/title_compare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace retire {

namespace {

unsigned fold_capital(unsigned byte) {
  return (byte >= 'A' && byte <= 'Z') ? byte + ('a' - 'A') : byte;
}

unsigned byte_at(std::string_view title, std::size_t position) {
  return position < title.size() ? static_cast<unsigned char>(title[position]) : 0U;
}

bool has_zero_byte(std::uint64_t word) {
  return ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
}

// How far the two are equal and free of NUL, taken eight bytes at a time (the titles of a
// start list tend to share long beginnings); the byte loop finishes the job.
std::size_t equal_words(std::string_view a, std::string_view b, std::size_t length) {
  std::size_t position = 0;
  for (; position + sizeof(std::uint64_t) <= length; position += sizeof(std::uint64_t)) {
    std::uint64_t word_a = 0;
    std::uint64_t word_b = 0;
    std::memcpy(&word_a, a.data() + position, sizeof word_a);
    std::memcpy(&word_b, b.data() + position, sizeof word_b);
    if (word_a != word_b || has_zero_byte(word_a)) {
      break;
    }
  }
  return position;
}

}  // namespace

// Past the end of a view its title reads as NUL.
int compare_titles(std::string_view a, std::string_view b) {
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t position = equal_words(a, b, std::min(a.size(), b.size())); position <= length;
       ++position) {
    const unsigned byte_a = byte_at(a, position);
    const unsigned byte_b = byte_at(b, position);
    if (byte_a == byte_b) {
      if (byte_a == 0) {
        return 0;
      }
      continue;
    }
    const unsigned folded_a = fold_capital(byte_a);
    const unsigned folded_b = fold_capital(byte_b);
    if (folded_a != folded_b) {
      return folded_a < folded_b ? -1 : 1;
    }
  }
  return 0;
}

}  // namespace retire
