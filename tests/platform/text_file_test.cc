#include "platform/runtime/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

using test_doubles::FaultKind;
using test_doubles::FaultPlan;

namespace platform {
namespace {

using test_support::DosOnDrive;
using test_support::TempDrive;

class TextFileTest : public ::testing::Test {
 protected:
  // Every line that read_line gives, up to the end of the data.
  std::vector<std::string> lines_of(const std::string& stored, std::size_t limit = 511) {
    drive_.write_file("T.TXT", stored);
    TextFile file(host_.dos());
    EXPECT_TRUE(file.open("T.TXT", TextMode::kRead));
    std::vector<std::string> lines;
    std::string line;
    while (file.read_line(line, limit)) {
      lines.push_back(line);
    }
    EXPECT_EQ(file.last_error(), kNoError);
    EXPECT_TRUE(file.close());
    return lines;
  }

  std::string read_all(const std::string& stored, std::size_t count) {
    drive_.write_file("T.TXT", stored);
    TextFile file(host_.dos());
    EXPECT_TRUE(file.open("T.TXT", TextMode::kRead));
    std::string data(count, '\0');
    std::size_t got = 0;
    EXPECT_TRUE(file.read(data.data(), count, got));
    data.resize(got);
    return data;
  }

  TempDrive drive_;
  DosOnDrive host_{drive_};
};

TEST_F(TextFileTest, ReadingTranslatesLineEndsAndStopsAtCtrlZ) {
  struct Case {
    std::string stored;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"one\r\ntwo\r\nthree", {"one\n", "two\n", "three"}},
      {"lone\rcr\r\n", {"lone\rcr\n"}},
      {"unix\nend\n", {"unix\n", "end\n"}},
      {"a\r\r\nb", {"a\r\n", "b"}},
      {"cr at end\r", {"cr at end\r"}},
      {"data\r\n\x1A"
       "after\r\n",
       {"data\n"}},
      {"cut\x1A\r\nmore", {"cut"}},
      {"\x1A", {}},
      {"", {}},
      {"\r\n\r\n", {"\n", "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stored));
    EXPECT_EQ(lines_of(c.stored), c.lines);
  }
}

TEST_F(TextFileTest, ALineReadTakesAtMostTheLimit) {
  const std::string long_line(600, 'x');
  const auto lines = lines_of(long_line + "\r\nnext\r\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(511, 'x'));
  EXPECT_EQ(lines[1], std::string(89, 'x') + "\n");
  EXPECT_EQ(lines[2], "next\n");
  // A line feed that would be character 512 goes to the next read.
  EXPECT_EQ(lines_of(std::string(511, 'y') + "\r\n"),
            (std::vector<std::string>{std::string(511, 'y'), "\n"}));
}

TEST_F(TextFileTest, ReadCountsTranslatedBytesAcrossItsBuffer) {
  // CR LF pairs straddle every refill of the stream's buffer.
  std::string stored;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    stored += "ab\r\n";
    expected += "ab\n";
  }
  EXPECT_EQ(read_all(stored, 2048), expected.substr(0, 2048));
  EXPECT_EQ(read_all(stored, 100000), expected);
  EXPECT_EQ(read_all("x\r\ny\x1Az", 10), "x\ny");
}

TEST_F(TextFileTest, WritingTranslatesLineFeedsAndCountsCallerBytes) {
  drive_.write_file("OLD.TXT", "old content");
  drive_.write_file("RO.TXT", "keep");
  drive_.set_mode("RO.TXT", 0444);
  TextFile file(host_.dos());
  ASSERT_TRUE(file.open("NEW.TXT", TextMode::kWrite));
  const std::string data = "l1\nl2\n" + std::string(1000, 'z') + "\n\x1A";
  std::size_t taken = 0;
  ASSERT_TRUE(file.write(data.data(), data.size(), taken));
  EXPECT_EQ(taken, data.size());
  ASSERT_TRUE(file.close());
  EXPECT_EQ(drive_.read_file("NEW.TXT"), "l1\r\nl2\r\n" + std::string(1000, 'z') + "\r\n\x1A");
  std::uint8_t attributes = 0;
  ASSERT_TRUE(host_.dos().get_attributes("NEW.TXT", attributes));
  EXPECT_EQ(attributes, attribute::kArchive);

  // "w" cuts an existing file, and fails on a read-only one, leaving it as it was.
  ASSERT_TRUE(file.open("OLD.TXT", TextMode::kWrite));
  ASSERT_TRUE(file.close());
  EXPECT_EQ(drive_.read_file("OLD.TXT"), "");
  EXPECT_FALSE(file.open("RO.TXT", TextMode::kWrite));
  EXPECT_EQ(file.last_error(), kAccessDenied);
  EXPECT_EQ(drive_.read_file("RO.TXT"), "keep");
}

TEST_F(TextFileTest, UpdateOpenRemovesOneFinalCtrlZ) {
  struct Case {
    std::string stored;
    std::string after_open;
  };
  const std::vector<Case> cases{
      {"a\r\nb\r\n\x1A", "a\r\nb\r\n"},
      {"a\x1A\x1A", "a\x1A"},
      {"a\x1A"
       "b",
       "a\x1A"
       "b"},
      {"\x1A", ""},
      {"", ""},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stored));
    drive_.write_file("U.TXT", c.stored);
    TextFile file(host_.dos());
    ASSERT_TRUE(file.open("U.TXT", TextMode::kUpdate));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(drive_.read_file("U.TXT"), c.after_open);
  }
  TextFile file(host_.dos());
  EXPECT_FALSE(file.open("MISSING.TXT", TextMode::kUpdate));
  EXPECT_EQ(file.last_error(), kFileNotFound);
}

TEST_F(TextFileTest, RepositionPutsAWriteOverTheFirstCharacterOfTheNextLine) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"first\r\nsecond\r\n12\r\nrest\r\n\x1A", "first\r\nsecond\r\n42\r\nrest\r\n"},
      {"one\r\ntwo\r\n\x1A", "one\r\ntwo\r\n4"},
      {"lone\rcr\r\nx\r\n3\r\n", "lone\rcr\r\nx\r\n4\r\n"},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(stored));
    drive_.write_file("V.TXT", stored);
    TextFile file(host_.dos());
    ASSERT_TRUE(file.open("V.TXT", TextMode::kUpdate));
    std::string line;
    ASSERT_TRUE(file.read_line(line));
    ASSERT_TRUE(file.read_line(line));
    ASSERT_TRUE(file.reposition());
    std::size_t taken = 0;
    ASSERT_TRUE(file.write("4", 1, taken));
    EXPECT_EQ(taken, 1u);
    ASSERT_TRUE(file.close());
    EXPECT_EQ(drive_.read_file("V.TXT"), expected);
  }
}

TEST_F(TextFileTest, FailuresOfTheFileAreReported) {
  drive_.write_file("F.TXT", "a\r\nb\r\n");
  drive_.write_file("Z.TXT", "z\x1A");
  TextFile file(host_.dos());
  ASSERT_TRUE(file.open("F.TXT", TextMode::kRead));
  std::size_t taken = 0;
  EXPECT_FALSE(file.write("x", 1, taken));
  EXPECT_EQ(taken, 0u);
  host_.faults().fail(FaultKind::kRead, FaultPlan::once(1));
  std::string line;
  EXPECT_FALSE(file.read_line(line));
  EXPECT_NE(file.last_error(), kNoError);
  ASSERT_TRUE(file.close());

  // A write that the host refuses when the handle is closed: close reports it.
  host_.faults().clear_faults();
  ASSERT_TRUE(file.open("OUT.TXT", TextMode::kWrite));
  ASSERT_TRUE(file.write("data\n", 5, taken));
  host_.faults().fail(FaultKind::kClose,
                      FaultPlan::once(host_.faults().calls(FaultKind::kClose) + 1));
  EXPECT_FALSE(file.close());
  EXPECT_EQ(host_.dos().open_handle_count(), 0u);

  // An update-open whose Ctrl-Z cannot be cut fails and leaves nothing open.
  host_.faults().clear_faults();
  host_.faults().reset_counts();
  host_.faults().fail(FaultKind::kTruncate, FaultPlan::once(1));
  EXPECT_FALSE(file.open("Z.TXT", TextMode::kUpdate));
  EXPECT_EQ(host_.faults().faults_injected(), 1u);
  EXPECT_EQ(host_.dos().open_handle_count(), 0u);
  EXPECT_EQ(drive_.read_file("Z.TXT"), "z\x1A");
}

// The end of the data and a failure to read are two outcomes, not one false.
TEST_F(TextFileTest, ALineReadTellsTheEndOfTheDataFromAFailure) {
  drive_.write_file("F.TXT", "only\r\n");
  TextFile file(host_.dos());
  ASSERT_TRUE(file.open("F.TXT", TextMode::kRead));
  std::string line;
  ASSERT_TRUE(file.read_line(line));
  const LineRead end = file.read_line(line);
  EXPECT_TRUE(end.at_end());
  EXPECT_FALSE(end.failed());
  ASSERT_TRUE(file.close());

  ASSERT_TRUE(file.open("F.TXT", TextMode::kRead));
  host_.faults().fail(FaultKind::kRead,
                      FaultPlan::once(host_.faults().calls(FaultKind::kRead) + 1));
  const LineRead failed = file.read_line(line);
  EXPECT_TRUE(failed.failed());
  EXPECT_FALSE(failed.at_end());
  EXPECT_EQ(file.last_error(), kReadFault);
}

}  // namespace
}  // namespace platform
