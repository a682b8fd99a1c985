#include "retire/title_compare.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using Field = std::array<std::uint8_t, retire::start_record::kTitleWidth>;

struct TitleCase {
  std::string a;
  std::string b;
  int expected;  // -1: a sorts first, 0: equal, 1: b sorts first
};

int sign(std::strong_ordering order) {
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compare_fields(const Field& a, const Field& b) {
  return sign(retire::TitleKey(a) <=> retire::TitleKey(b));
}

// The title field holding `text` (at most 31 bytes), NUL-filled behind it.
Field field_of(const std::string& text) {
  Field field{};
  std::copy(text.begin(), text.end(), field.begin());
  return field;
}

int compare(const std::string& a, const std::string& b) {
  return compare_fields(field_of(a), field_of(b));
}

const std::string k31 = "Application title of 31 letter";  // 30 bytes
static_assert(sizeof("Application title of 31 letter") == 31);

TEST(TitleKey, OrdersAsTheStartListIsSorted) {
  const TitleCase cases[] = {
      {"Budget", "Budget", 0},
      {"Payroll", "payroll", 0},  // letters fold where the bytes differ
      {"PAYROLL", "payroll", 0},
      {"Accounts", "Budget", -1},
      {"budget", "Accounts", 1},  // folding, not raw bytes (b > A)
      {"Pay", "Payroll", -1},     // a beginning sorts first: its NUL is the smaller byte
      {"Payroll", "Pay", 1},
      {"", "", 0},
      {"", "A", -1},
      {"_x", "a", -1},  // 0x5B..0x60 sort before every letter
      {"_x", "A", -1},
      {"[", "z", -1},
      {"`", "Z", -1},
      {"@", "a", -1},
      {"Z", "{", -1},        // only A..Z fold: { stays above z
      {"\xC4", "\xE4", -1},  // bytes above 0x7F are not letters here, compared unsigned
      {"\xC1", "\xE1", -1},  // nor are A and a with the high bit set
      {"a\x80", "a\x7F", 1},
      {"\xFF", "\x01", 1},
      {std::string("Ab\0zz", 5), "Ab", 0},  // a title ends at its NUL
      // Long titles: equal beginnings, differences and NULs beyond the first eight bytes.
      {"Application 0000002", "Application 0000003", -1},
      {"APPLICATION 0000003", "application 0000002", 1},
      {"Application Payroll", "application payroll", 0},
      {"APPLICATION PAYROLL", "application payrolL", 0},
      {std::string("Applicat\0xyz", 12), std::string("Applicat\0abc", 12), 0},
      {std::string("Application\0x", 13), "Application", 0},
      {"Application_", "Applicationa", -1},
      // A field without a NUL ends after its 31st byte.
      {k31 + "X", k31 + "x", 0},
      {k31 + "X", k31 + "Y", -1},
      {k31 + "X", k31, 1},
      {k31 + "\x80", k31 + "\x7F", 1},
      {std::string(31, 'T'), std::string(31, 't'), 0},
  };
  for (const TitleCase& c : cases) {
    EXPECT_EQ(compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// The rule itself, one position at a time: where the bytes differ, capitals are folded and the
// folded bytes compared unsigned; a NUL that both share, or the end of the field, ends the
// titles equal.
int compare_by_rule(const Field& a, const Field& b) {
  const auto fold = [](unsigned byte) { return byte >= 'A' && byte <= 'Z' ? byte + 32 : byte; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) {
      if (a[i] == 0) {
        return 0;
      }
      continue;
    }
    const unsigned x = fold(a[i]);
    const unsigned y = fold(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

// Every pair of bytes at the first and last positions of each eight-byte step of the field,
// behind an equal beginning and before an unequal rest, as the rule orders them.
TEST(TitleKey, EveryBytePairAtEveryStepBoundaryFollowsTheRule) {
  const std::string beginning = "Application Payroll Accounts XY";  // 31 bytes, no NUL
  std::size_t mismatches = 0;
  for (const std::size_t position : {0U, 1U, 7U, 8U, 15U, 16U, 22U, 23U, 24U, 29U, 30U}) {
    for (unsigned x = 0; x < 256; ++x) {
      for (unsigned y = 0; y < 256; ++y) {
        Field a = field_of(beginning);
        Field b = field_of(beginning);
        a[position] = static_cast<std::uint8_t>(x);
        b[position] = static_cast<std::uint8_t>(y);
        if (position + 1 < a.size()) {
          a[position + 1] = 'b';  // decides where the pair at `position` does not
          b[position + 1] = 'C';
        }
        const int expected = compare_by_rule(a, b);
        if (compare_fields(a, b) != expected && ++mismatches <= 5) {
          ADD_FAILURE() << "position " << position << ": bytes " << x << " and " << y
                        << " should compare " << expected;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

}  // namespace
