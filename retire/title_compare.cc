#include "retire/title_compare.h"

#include <bit>
#include <cstring>

namespace retire {

namespace {

// The field is taken eight bytes at a time, byte 0 of the field in the lowest byte of the first
// word. Words that are equal and hold no NUL are passed over; in the first other one, the first
// byte that differs or is NUL decides, unless the two bytes differ only as a capital and its
// small letter do.
constexpr std::size_t kWordSize = sizeof(std::uint64_t);
// The last word is read from byte 23 and shifted down a byte: it holds bytes 24 to 30 and, in
// place of byte 31, the NUL that ends the field.
constexpr std::size_t kLastWordOffset = start_record::kTitleWidth - kWordSize;
constexpr std::size_t kLastWordStart = 3 * kWordSize;

constexpr std::uint64_t repeated(std::uint8_t byte) {
  return 0x0101010101010101ULL * byte;
}
constexpr std::uint64_t kHighBits = repeated(0x80);
constexpr std::uint64_t kLowBits = repeated(0x7F);

std::uint64_t little_endian_word(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, bytes, kWordSize);
  } else {
    for (std::size_t i = 0; i < kWordSize; ++i) {
      word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
  }
  return word;
}

// The high bit of every byte that is not zero. Bytes are taken seven bits at a time first, so
// that no carry crosses into the next byte.
std::uint64_t nonzero_bytes(std::uint64_t word) {
  return (((word & kLowBits) + kLowBits) | word) & kHighBits;
}

unsigned folded(unsigned byte) {
  return byte - 'A' <= 'Z' - 'A' ? byte + ('a' - 'A') : byte;
}

int ordered(unsigned a, unsigned b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The rule one byte at a time, from `position` on, for what words cannot settle.
int compare_bytes_from(TitleField a, TitleField b, std::size_t position) {
  for (; position < a.size(); ++position) {
    if (a[position] == b[position]) {
      if (a[position] == 0) {
        return 0;
      }
      continue;
    }
    const int order = ordered(folded(a[position]), folded(b[position]));
    if (order != 0) {
      return order;
    }
  }
  return 0;
}

bool has_zero_byte(std::uint64_t word) {
  return ((word - repeated(0x01)) & ~word & kHighBits) != 0;
}

// Settles the comparison at the first byte where the two words differ or title `a` ends; the
// words are those from position `start` on, and one of them holds such a byte.
int compare_at_first_stop(std::uint64_t word_a, std::uint64_t word_b, TitleField a, TitleField b,
                          std::size_t start) {
  const std::uint64_t stops = nonzero_bytes(word_a ^ word_b) | (~nonzero_bytes(word_a) & kHighBits);
  const int shift = std::countr_zero(stops) - 7;
  const auto byte_a = static_cast<unsigned>(word_a >> shift) & 0xFF;
  const auto byte_b = static_cast<unsigned>(word_b >> shift) & 0xFF;
  if (byte_a == byte_b) {
    return 0;  // the NUL both titles end in
  }
  const int order = ordered(folded(byte_a), folded(byte_b));
  const std::size_t position = start + static_cast<std::size_t>(shift) / 8;
  return order != 0 ? order : compare_bytes_from(a, b, position + 1);
}

}  // namespace

int compare_titles(TitleField a, TitleField b) {
  for (std::size_t start = 0; start < kLastWordStart; start += kWordSize) {
    const std::uint64_t word_a = little_endian_word(a.data() + start);
    const std::uint64_t word_b = little_endian_word(b.data() + start);
    if (word_a != word_b || has_zero_byte(word_a)) {
      return compare_at_first_stop(word_a, word_b, a, b, start);
    }
  }
  return compare_at_first_stop(little_endian_word(a.data() + kLastWordOffset) >> 8,
                               little_endian_word(b.data() + kLastWordOffset) >> 8, a, b,
                               kLastWordStart);
}

}  // namespace retire
