#include "platform/dos/dos_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos_path.h"

namespace platform {
namespace {

TEST(DosName, ValidatesAndUpperCasesPathComponents) {
  struct Case {
    std::string component;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"readme.txt", "README.TXT"},
      {"A", "A"},
      {"ABCDEFGH.IJK", "ABCDEFGH.IJK"},
      {"foo.", "FOO"},  // a trailing dot without extension is dropped
      {"!#$%&'()", "!#$%&'()"},
      {"-@^_`{}~.A", "-@^_`{}~.A"},
      {"\x80\xff", "\x80\xff"},     // high bytes are kept as they are
      {"ABCDEFGHI", std::nullopt},  // refused, never cut to 8.3
      {"LONGFILE.TEXT", std::nullopt},
      {"A.B.C", std::nullopt},
      {"ABCDEFGHI.J", std::nullopt},
      {"A+.B", std::nullopt},
      {"A.B+", std::nullopt},
      {".TXT", std::nullopt},
      {"", std::nullopt},
      {"A B", std::nullopt},
      {"A+B", std::nullopt},
      {"A*", std::nullopt},
      {"FOO..", std::nullopt},
      {"ABCDEFGH.IJKL", std::nullopt},  // longer than any 8.3 name can be
      {"A\x7f", std::nullopt},          // DEL is no name character
      {"a.b", "A.B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_name_in_path(c.component), c.name) << c.component;
    // Into a string that held a longer name: nothing of it may be left over.
    std::string reused = "PREVIOUS.OLD";
    EXPECT_EQ(dos_name_in_path_into(c.component, reused), c.name.has_value()) << c.component;
    if (c.name.has_value()) {
      EXPECT_EQ(reused, *c.name) << c.component;
    }
  }
  // Host names are taken as they are: a trailing dot is not dropped there.
  EXPECT_EQ(dos_name_of("foo."), std::nullopt);
}

TEST(DosPathText, ApplyingStopsAtAComponentThatIsNoDosNameAndAddsNothingOfIt) {
  std::vector<std::string> directory = {"TOP"};
  EXPECT_FALSE(apply_components(directory, {"sub", "A+B", "deeper"}));
  EXPECT_EQ(directory, (std::vector<std::string>{"TOP", "SUB"}));
  EXPECT_TRUE(apply_components(directory, {"..", ".", "x.y"}));
  EXPECT_EQ(directory, (std::vector<std::string>{"TOP", "X.Y"}));
}

TEST(DosName, MatchesPatternsInTheirEightPlusThreeLayout) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "README.TXT", true},
      {"*.*", "README", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*", "README", true},
      {"*", "README.TXT", false},
      {"??CVN", "C1CVN", true},
      {"??CVN", "XCVN", false},
      {"??CVN", "ABCCVN", false},
      {"??CVN", "C1CVN.X", false},
      {"??CVN", ".", false},
      {"*.LD4", "CVVER.LD4", true},
      {"cv*.l?4", "CVVER.LD4", true},
      {"AC?", "AC", true},  // "?" matches the padding too
      {"A?C", "ABCD", false},
      {"VX*.LOD", "VXPLEX.LOD", true},
      {"VX*.LOD", "VX.LO", false},
      {"..", "..", true},
      {"..", ".", false},
      {"*.", "FILE", true},
  };
  for (const Case& c : cases) {
    std::optional<NameLayout> pattern = layout_of_pattern(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern_matches(*pattern, layout_of_name(c.name)), c.matches)
        << c.pattern << " against " << c.name;
  }
  for (const char* unusable : {"", "A+B", "ABCDEFGHIJ", "*.ABCD", "A.B.C"}) {
    EXPECT_FALSE(layout_of_pattern(unusable)) << unusable;
  }
}

TEST(DosPathText, ParsesDrivesSeparatorsAndComponents) {
  DosPathText parsed;
  ASSERT_TRUE(parse_dos_path("d:/cvn\\X.LD4", parsed));
  EXPECT_EQ(parsed.drive, 3);
  EXPECT_TRUE(parsed.absolute);
  EXPECT_EQ(parsed.components, (std::vector<std::string_view>{"cvn", "X.LD4"}));

  ASSERT_TRUE(parse_dos_path("C:", parsed));
  EXPECT_FALSE(parsed.absolute);
  EXPECT_EQ(parsed.components, (std::vector<std::string_view>{""}));

  ASSERT_TRUE(parse_dos_path("SUB\\", parsed));  // a trailing separator leaves an empty last
  EXPECT_EQ(parsed.components, (std::vector<std::string_view>{"SUB", ""}));
  ASSERT_TRUE(parse_dos_path("\\", parsed));
  EXPECT_TRUE(parsed.absolute);
  EXPECT_EQ(parsed.components, (std::vector<std::string_view>{""}));

  EXPECT_FALSE(parse_dos_path("A\\\\B", parsed));
  EXPECT_FALSE(parse_dos_path("\\\\A", parsed));
  EXPECT_FALSE(parse_dos_path("1:\\A", parsed));

  std::vector<std::string> directory{"WORK", "SUB"};
  EXPECT_TRUE(apply_components(directory, {"..", ".", "other", ".."}));
  EXPECT_EQ(directory, (std::vector<std::string>{"WORK"}));
  EXPECT_FALSE(apply_components(directory, {"..", ".."}));
}

TEST(DosPathText, LimitsDirectoriesToSixtyThreeCharacters) {
  std::vector<std::string> directory;
  for (int i = 0; i < 7; ++i) {
    directory.push_back("ABCDEFGH");  // 7 * 8 + 6 separators = 62
  }
  EXPECT_TRUE(within_directory_limit(directory));
  directory.back() += ".X";  // 64
  EXPECT_FALSE(within_directory_limit(directory));
  directory.back() = "ABCDEFGH.";  // 63: the longest allowed
  EXPECT_TRUE(within_directory_limit(directory));
  EXPECT_EQ(joined_dos_path({"A", "B"}), "A\\B");
}

}  // namespace
}  // namespace platform
