#include "retire/title_compare.h"

namespace retire {

namespace {

unsigned byte_at(std::string_view title, std::size_t position) {
  return position < title.size() ? static_cast<unsigned char>(title[position]) : 0U;
}

unsigned fold_capital(unsigned byte) {
  return (byte >= 'A' && byte <= 'Z') ? byte + ('a' - 'A') : byte;
}

}  // namespace

int compare_titles(std::string_view a, std::string_view b) {
  for (std::size_t position = 0;; ++position) {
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
}

}  // namespace retire
