// user.DOSATTRIB in its text form and in Samba's binary form: read by the attribute field, and
// rewritten with only that field changed.
#include "platform/folder/dos_attribute_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace platform {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) {
    out += static_cast<char>(value);
  }
  return out;
}

// Eight bytes of a creation time, distinct so that a shifted or lost byte shows.
const std::string kTime = bytes({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8});

// What Samba 4.17 stores for `setmode F +rh`: an empty hex string, version 5, the valid flags
// (attributes and creation time), the attributes, the creation time.
const std::string kVersion5 = bytes({0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x11, 0x00,
                                     0x00, 0x00, 0x03, 0x00, 0x00, 0x00}) +
                              kTime;

// A hex string of three characters puts the version at 4 and the structure at 8.
const std::string kVersion5WithHex =
    std::string("0x7", 3) +
    bytes({0x00, 0x05, 0x00, 0x05, 0x00, 0x11, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}) + kTime;

// Version 1 after "0x20": version at 6, structure at 12, the attributes its first word.
const std::string kVersion1 =
    std::string("0x20", 4) +
    bytes({0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00}) +
    std::string(36, '\x5A');

// Versions 2 to 4 after an empty hex string: the structure at 8, the attributes at 12.
std::string empty_hex_version(int version, std::size_t structure_size, int attributes) {
  return bytes({0x00, 0x00, version, 0x00, version, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                attributes, 0x00, 0x00, 0x00}) +
         std::string(structure_size - 8, '\x5A');
}

TEST(DosAttributeValue, ReadsTheTextFormAndSambasBinaryFormByItsAttributeField) {
  struct Case {
    const char* label;
    std::string value;
    std::optional<std::uint8_t> bits;
  };
  const Case cases[] = {
      {"text", "0x21", 0x21},
      {"text, only the low byte", "0x1A7", 0xA7},
      {"text, anything after the digits", "0x2z", 0x02},
      {"text and an invalid structure", std::string("0x21\0\0\x09\0\x09\0", 10), 0x21},
      {"no digits", "0x", std::nullopt},
      {"no value", "", std::nullopt},
      {"not hex", "21", std::nullopt},
      {"version 5", kVersion5, 0x03},
      {"version 5, its hex string not consulted", kVersion5WithHex, 0x03},
      {"version 1", kVersion1, 0x22},
      {"version 2", empty_hex_version(2, 52, 0x07), 0x07},
      {"version 3", empty_hex_version(3, 44, 0x26), 0x26},
      {"version 4", empty_hex_version(4, 24, 0x01), 0x01},
      {"version 4, one byte short", empty_hex_version(4, 24, 0x01).substr(0, 31), std::nullopt},
      {"version 6", empty_hex_version(6, 24, 0x01), std::nullopt},
      {"tag other than the version",
       bytes({0, 0, 5, 0, 4, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0}) + kTime, std::nullopt},
      {"a lone NUL", std::string(1, '\0'), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_dos_attribute(c.value), c.bits) << c.label;
  }
}

TEST(DosAttributeValue, AChangeRewritesOnlyTheAttributeField) {
  struct Case {
    const char* label;
    std::string old;
    std::uint8_t stored;
    std::string expected;
  };
  const Case cases[] = {
      {"no value", "", 0x21, "0x21"},
      {"text", "0x20", 0x01, "0x1"},
      {"version 5, the creation time kept", kVersion5, 0x21,
       bytes({0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x21, 0x00,
              0x00, 0x00}) +
           kTime},
      {"higher attribute bits kept",
       bytes({0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x03, 0x08,
              0x00, 0x00}) +
           kTime,
       0x20,
       bytes({0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x20, 0x08,
              0x00, 0x00}) +
           kTime},
      // "0x7" becomes "0x21": one character longer, so the version moves to 6 and the structure
      // to 12.
      {"hex string rewritten, structure moved", kVersion5WithHex, 0x21,
       std::string("0x21", 4) +
           bytes({0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x21,
                  0x00, 0x00, 0x00}) +
           kTime},
      {"bytes after the structure kept", kVersion5 + "tail", 0x01,
       bytes({0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x01, 0x00,
              0x00, 0x00}) +
           kTime + "tail"},
      // "0x20" becomes "0x6": shorter, the structure moves from 12 to 8.
      {"version 1", kVersion1, 0x06,
       std::string("0x6", 3) + bytes({0x00, 0x01, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00}) +
           std::string(36, '\x5A')},
  };
  for (const Case& c : cases) {
    const std::string updated = updated_dos_attribute(c.old, c.stored);
    EXPECT_EQ(updated, c.expected) << c.label;
    EXPECT_EQ(parse_dos_attribute(updated), c.stored) << c.label;
  }
}

}  // namespace
}  // namespace platform
