#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "retire/convert_object_record.h"
#include "retire/object_entry.h"
#include "tests/retire/add_on_directory.h"
#include "tests/support/retire_fixtures.h"

namespace {

using test_support::AddOnDirectory;
using test_support::Bytes;

retire::ObjectEntry entry_of(const Bytes& bytes) {
  return retire::ObjectEntry(reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

Bytes bytes_of(const retire::StartRecord& record) {
  return Bytes(record.bytes().begin(), record.bytes().end());
}

// Converts into a buffer that still holds another record's bytes.
Bytes convert(retire::RunState& state, const Bytes& entry_bytes, bool& converted) {
  retire::StartRecord record;
  record.bytes().fill(0xEE);
  converted = retire::convert_object_record(state, entry_of(entry_bytes), record);
  return bytes_of(record);
}

struct DriveCase {
  const char* name;
  std::string drive;  // "" or letter and ':'
  std::string directory;
};

class ConvertWithDriveD : public ::testing::Test {
 protected:
  test_support::TempDrive drive_d_;
  [[maybe_unused]] bool laid_out_ = (drive_d_.make_directory("TOOLS"), true);
  AddOnDirectory add_on_{"", {{"DOS_DRIVE_D", drive_d_.root()}, {"DOS_CWD_D", "\\TOOLS"}}};
};

TEST_F(ConvertWithDriveD, TakesTheDirectoryFromTheEntryDriveOrTheFoundDirectory) {
  const DriveCase cases[] = {
      {"no drive: found directory, tag from byte 35", "", "C:\\VP"},
      {"the found directory's drive", "C:", "C:\\VP"},
      {"another drive: its current directory", "D:", "D:\\TOOLS"},
      {"lower-case drive letter: no such drive number", "c:", "c:\\"},
      {"a drive that does not exist", "E:", "E:\\"},
  };
  for (const DriveCase& c : cases) {
    bool converted = false;
    const Bytes record = convert(
        add_on_.state(), test_support::object_entry("Budget", "BU", c.drive, "WPX"), converted);
    EXPECT_TRUE(converted) << c.name;
    EXPECT_EQ(
        record,
        test_support::start_record(
            {.title = "Budget", .app_code = "BU", .directory = c.directory, .program_tag = "WPX"}))
        << c.name;
  }
}

TEST_F(ConvertWithDriveD, TrimsTrailingSpacesButKeepsTheFirstByte) {
  const struct {
    std::string padded;
    std::string title;
  } cases[] = {
      {std::string(30, ' '), " "},
      {"Budget" + std::string(24, ' '), "Budget"},
      {"Two words  ", "Two words"},
      {std::string(30, 'T'), std::string(30, 'T')},
  };
  for (const auto& c : cases) {
    Bytes entry = test_support::object_entry("", "BU", "", "WPX");
    entry.replace(0, 30, test_support::padded(c.padded, 30));
    bool converted = false;
    const Bytes record = convert(add_on_.state(), entry, converted);
    EXPECT_EQ(test_support::start_record_title(record), c.title) << '"' << c.padded << '"';
  }
}

TEST_F(ConvertWithDriveD, CopiesTheCodeUpToItsNul) {
  Bytes entry = test_support::object_entry("Budget", "", "", "WPX");
  entry[31] = '\0';
  entry[32] = 'Q';
  bool converted = false;
  const Bytes record = convert(add_on_.state(), entry, converted);
  EXPECT_EQ(record.substr(31, 6), Bytes("\0Q\0\0\0\0", 6));
}

TEST(ConvertObjectRecord, RefusesAFoundDirectoryLongerThan64Characters) {
  AddOnDirectory add_on("");
  retire::RunState& state = add_on.state();
  const Bytes entry = test_support::object_entry("Budget", "BU", "", "WPX");
  bool converted = false;

  state.found_directory = "C:\\" + std::string(61, 'D');  // 64 characters
  const Bytes record = convert(state, entry, converted);
  EXPECT_TRUE(converted);
  EXPECT_EQ(record.substr(38, 65), state.found_directory + '\0');

  state.found_directory += 'D';
  convert(state, entry, converted);
  EXPECT_FALSE(converted);
}

// A directory of 61 or 62 characters on D:, the entry's drive.
bool converts_with_drive_d_directory(std::size_t length) {
  const std::string component(8, 'D');
  std::string host_path;
  while (host_path.size() + 11 <= length) {  // room for a last component of 1+ bytes
    host_path += (host_path.empty() ? "" : "/") + component;
  }
  host_path += "/" + std::string(length - host_path.size() - 1, 'E');
  test_support::TempDrive drive_d;
  drive_d.make_directory(host_path);
  std::string dos_path = "\\" + host_path;
  std::replace(dos_path.begin(), dos_path.end(), '/', '\\');
  AddOnDirectory add_on("", {{"DOS_DRIVE_D", drive_d.root()}, {"DOS_CWD_D", dos_path}});
  bool converted = false;
  const Bytes record =
      convert(add_on.state(), test_support::object_entry("Budget", "BU", "D:", "WPX"), converted);
  if (converted) {
    EXPECT_EQ(record.substr(38, 3 + length), "D:" + dos_path);
  }
  return converted;
}

TEST(ConvertObjectRecord, RefusesAnotherDrivesDirectoryLongerThan64Characters) {
  EXPECT_TRUE(converts_with_drive_d_directory(61));
  EXPECT_FALSE(converts_with_drive_d_directory(62));
}

}  // namespace
