#include "retire/title_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TitleCase {
  std::string a;
  std::string b;
  int expected;  // sign of compare_titles(a, b)
};

int sign(int value) {
  return (value > 0) - (value < 0);
}

TEST(CompareTitles, OrdersAsTheStartListIsSorted) {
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
      {"Z", "{", -1},        // only A..Z fold: { stays above z
      {"\xC4", "\xE4", -1},  // bytes above 0x7F are not letters here, compared unsigned
      {"a\x80", "a\x7F", 1},
      {std::string("Ab\0zz", 5), "Ab", 0},  // a title ends at its NUL
      // Long titles: equal beginnings, differences and NULs beyond the first eight bytes.
      {"Application 0000002", "Application 0000003", -1},
      {"APPLICATION 0000003", "application 0000002", 1},
      {"Application Payroll", "application payroll", 0},
      {std::string("Applicat\0xyz", 12), std::string("Applicat\0abc", 12), 0},
      {std::string("Application\0x", 13), "Application", 0},
      {"Application_", "Applicationa", -1},
  };
  for (const TitleCase& c : cases) {
    EXPECT_EQ(sign(retire::compare_titles(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(retire::compare_titles(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
