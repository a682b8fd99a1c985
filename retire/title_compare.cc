#include "retire/title_compare.h"

#include <bit>
#include <cstring>

namespace retire {

namespace {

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

// Byte i of the field in bits 8i to 8i+7, whatever the machine's byte order.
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
  return index + 1 < kWords ? little_endian_word(field.data() + index * kWordSize)
                            : little_endian_word(field.data() + kLastWordOffset) >> 8;
}

// The high bit of every byte that is not zero. Bytes are taken seven bits at a time first, so
// that no carry crosses into the next byte.
std::uint64_t nonzero_bytes(std::uint64_t word) {
  return (((word & kLowBits) + kLowBits) | word) & kHighBits;
}

// "A" to "Z" become "a" to "z" (bit 5 set); every other byte stays.
std::uint64_t folded(std::uint64_t word) {
  const std::uint64_t low_bits = word & kLowBits;
  const std::uint64_t from_a = low_bits + repeated(0x80 - 'A');   // high bit set from 'A' on
  const std::uint64_t above_z = low_bits + repeated(0x7F - 'Z');  // high bit set above 'Z'
  const std::uint64_t capitals = from_a & ~above_z & ~word & kHighBits;
  return word | (capitals >> 2);
}

// The bytes in the opposite order (compilers make one instruction of it).
std::uint64_t byte_reversed(std::uint64_t word) {
  word = ((word & 0x00FF00FF00FF00FFULL) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFULL);
  word = ((word & 0x0000FFFF0000FFFFULL) << 16) | ((word >> 16) & 0x0000FFFF0000FFFFULL);
  return (word << 32) | (word >> 32);
}

}  // namespace

TitleKey::TitleKey(TitleField field) {
  for (std::size_t index = 0; index < kWords; ++index) {
    const std::uint64_t word = folded(title_word(field, index));
    const std::uint64_t nuls = ~nonzero_bytes(word) & kHighBits;
    if (nuls == 0) {
      words_[index] = byte_reversed(word);
      continue;
    }
    // Bits below the first NUL's high bit: the bytes before it (the NUL itself is zero).
    const std::uint64_t before_end = (nuls & (~nuls + 1)) - 1;
    words_[index] = byte_reversed(word & before_end);
    return;  // the words behind the title's end stay zero
  }
}

}  // namespace retire
