#include "retire/title_compare.h"

#include <bit>
#include <cstring>

namespace retire {

namespace {

// The field is compared eight bytes at a time, byte 0 of the field in the lowest byte of the
// first word. Folding a letter sets bit 5, so two bytes that differ only there may still be
// equal; every other difference decides at once.
constexpr std::size_t kWordSize = sizeof(std::uint64_t);
constexpr std::size_t kWords = 4;
// The last word is read from byte 23 and shifted down a byte: it holds bytes 24 to 30 and, in
// place of byte 31, the NUL that ends the field.
constexpr std::size_t kLastWordOffset = start_record::kTitleWidth - kWordSize;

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

std::uint64_t title_word(TitleField field, std::size_t index) {
  if (index + 1 < kWords) {
    return little_endian_word(field.data() + index * kWordSize);
  }
  return little_endian_word(field.data() + kLastWordOffset) >> 8;
}

// The high bit of every byte that is not zero, and of every byte that is. Bytes are taken
// seven bits at a time first, so that no carry crosses into the next byte.
std::uint64_t nonzero_bytes(std::uint64_t word) {
  return (((word & kLowBits) + kLowBits) | word) & kHighBits;
}
std::uint64_t zero_bytes(std::uint64_t word) {
  return ~nonzero_bytes(word) & kHighBits;
}

// "A" to "Z" become "a" to "z"; every other byte stays.
std::uint64_t folded(std::uint64_t word) {
  const std::uint64_t low_bits = word & kLowBits;
  const std::uint64_t from_a = low_bits + repeated(0x80 - 'A');   // high bit set from 'A' on
  const std::uint64_t above_z = low_bits + repeated(0x7F - 'Z');  // high bit set above 'Z'
  const std::uint64_t capitals = from_a & ~above_z & ~word & kHighBits;
  return word | (capitals >> 2);
}

// From word `index` on, where the earlier words are equal and hold no NUL: the first position
// where the folded bytes differ decides, or the first NUL they share ends the titles equal.
int compare_folded(TitleField a, TitleField b, std::size_t index) {
  for (; index < kWords; ++index) {
    const std::uint64_t word_a = folded(title_word(a, index));
    const std::uint64_t word_b = folded(title_word(b, index));
    const std::uint64_t stops = nonzero_bytes(word_a ^ word_b) | zero_bytes(word_a);
    if (stops == 0) {
      continue;
    }
    const int shift = std::countr_zero(stops) - 7;  // the low bit of the first stopping byte
    const auto byte_a = static_cast<unsigned>((word_a >> shift) & 0xFF);
    const auto byte_b = static_cast<unsigned>((word_b >> shift) & 0xFF);
    return byte_a < byte_b ? -1 : (byte_a > byte_b ? 1 : 0);
  }
  return 0;  // not reached: the last word ends in a NUL
}

}  // namespace

// Titles of one start list mostly share long beginnings: whole words that are equal are passed
// over without folding.
int compare_titles(TitleField a, TitleField b) {
  for (std::size_t index = 0; index < kWords; ++index) {
    const std::uint64_t word_a = title_word(a, index);
    const std::uint64_t word_b = title_word(b, index);
    if (word_a != word_b) {
      return compare_folded(a, b, index);
    }
    if (zero_bytes(word_a) != 0) {
      return 0;
    }
  }
  return 0;  // not reached: the last word ends in a NUL
}

}  // namespace retire
