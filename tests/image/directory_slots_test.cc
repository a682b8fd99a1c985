// The 11 name bytes of a short entry, to and from the DOS name.
#include "platform/image/directory_slots.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace image_tests {
namespace {

using platform::image::ShortName;

std::optional<std::string> field_text(std::string_view name) {
  ShortName field;
  if (!platform::image::name_field_of(name, field)) {
    return std::nullopt;
  }
  return std::string(field.begin(), field.end());
}

TEST(DirectorySlots, NameFieldsAreTheEightPlusThreeBytesOfAName) {
  struct Case {
    std::string name;
    std::optional<std::string> field;
  };
  const Case cases[] = {
      {"readme.txt", "README  TXT"},
      {"ABCDEFGH.IJK", "ABCDEFGHIJK"},
      {"A", "A          "},
      {"FOO.", "FOO        "},
      {".", ".          "},
      {"..", "..         "},
      {"\xe5X.Y", "\x05X      Y  "},  // a first 0xE5 is stored as 0x05
      {"ABCDEFGHI", std::nullopt},
      {"A.BCDE", std::nullopt},
      {"A.B.C", std::nullopt},
      {"A.B.", std::nullopt},
      {"ABCDEFGHI.J", std::nullopt},
      {".TXT", std::nullopt},
      {"...", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(field_text(c.name), c.field) << c.name;
    if (c.field && c.name != "." && c.name != "..") {
      ShortName field;
      ASSERT_TRUE(platform::image::name_field_of(c.name, field));
      std::string shown = c.name;
      for (char& ch : shown) {
        ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      }
      if (shown.back() == '.') {
        shown.pop_back();
      }
      EXPECT_EQ(platform::image::display_name(field), shown) << c.name;
    }
  }
}

}  // namespace
}  // namespace image_tests
