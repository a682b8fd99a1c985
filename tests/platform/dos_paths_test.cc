// Resolution of DOS paths over a real host directory: case folding and ties, entries DOS cannot
// see, confinement to the drive, current directories.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/dos/dos.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

namespace platform {
namespace {

using test_support::DosOnDrive;
using test_support::TempDrive;

std::string read_all(Dos& dos, const std::string& path) {
  FileHandle handle = -1;
  if (!dos.open(path, Access::kRead, Share::kCompatibility, handle)) {
    return "<error " + std::to_string(dos.last_error()) + ">";
  }
  std::string contents(256, '\0');
  std::size_t got = 0;
  EXPECT_TRUE(dos.read(handle, contents.data(), contents.size(), got));
  EXPECT_TRUE(dos.close(handle));
  contents.resize(got);
  return contents;
}

TEST(DosPaths, LooksUpCaseInsensitivelyAndBreaksTiesByHostName) {
  TempDrive drive;
  drive.write_file("Work/readme.txt", "lower");
  drive.write_file("tie1/abc", "lower abc");
  drive.write_file("tie1/ABC", "upper ABC");  // all upper case wins
  drive.write_file("tie2/aBc", "aBc");
  drive.write_file("tie2/Abc", "Abc");  // first in byte order wins
  DosOnDrive host(drive);
  Dos& dos = host.dos();

  EXPECT_EQ(read_all(dos, "\\WORK\\README.TXT"), "lower");
  EXPECT_EQ(read_all(dos, "work/ReadMe.Txt"), "lower");
  EXPECT_EQ(read_all(dos, "\\TIE1\\abc"), "upper ABC");
  EXPECT_EQ(read_all(dos, "\\TIE2\\ABC"), "Abc");

  SearchRecord record;
  ASSERT_TRUE(dos.find_first("\\TIE1\\*.*", 0x10, record));
  EXPECT_EQ(record.name, ".");
  ASSERT_TRUE(dos.find_next(record));
  ASSERT_TRUE(dos.find_next(record));
  EXPECT_EQ(record.name, "ABC");
  EXPECT_FALSE(dos.find_next(record));  // the loser of the tie is not listed
  EXPECT_EQ(dos.last_error(), kNoMoreFiles);
}

TEST(DosPaths, NeverSeesLinksPipesOrLongNames) {
  TempDrive drive;
  TempDrive outside;
  outside.write_file("SECRET.TXT", "outside");
  drive.write_file("REAL.TXT", "real");
  drive.make_symlink("LINK.TXT", "REAL.TXT");
  drive.make_symlink("ESCAPE", "/");
  drive.make_symlink("OUT", outside.root());
  drive.make_fifo("PIPE");
  drive.write_file("LONGFILENAME.TXT", "long");
  drive.write_file("LONGFILE.TXT", "short");
  DosOnDrive host(drive);
  Dos& dos = host.dos();

  struct Case {
    std::string path;
    DosError error;
  };
  const Case cases[] = {
      {"LINK.TXT", kFileNotFound},
      {"PIPE", kFileNotFound},
      {"\\ESCAPE\\ETC\\PASSWD", kPathNotFound},
      {"OUT\\SECRET.TXT", kPathNotFound},
      {"LONGFILENAME.TXT", kFileNotFound},  // refused, not cut to LONGFILE.TXT
  };
  for (const Case& c : cases) {
    std::uint8_t attributes = 0;
    EXPECT_FALSE(dos.get_attributes(c.path, attributes)) << c.path;
    EXPECT_EQ(dos.last_error(), c.error) << c.path;
    FileHandle handle = -1;
    EXPECT_FALSE(dos.open(c.path, Access::kReadWrite, Share::kDenyNone, handle)) << c.path;
    EXPECT_FALSE(dos.remove(c.path)) << c.path;
  }
  EXPECT_FALSE(dos.change_directory("ESCAPE"));
  EXPECT_EQ(dos.last_error(), kPathNotFound);

  // A name an invisible entry holds is never created or renamed onto.
  FileHandle handle = -1;
  EXPECT_FALSE(dos.create("link.txt", handle));
  EXPECT_EQ(dos.last_error(), kAccessDenied);
  EXPECT_FALSE(dos.create_new("PIPE", handle));
  EXPECT_EQ(dos.last_error(), kAccessDenied);
  EXPECT_FALSE(dos.rename("REAL.TXT", "LINK.TXT"));
  EXPECT_EQ(dos.last_error(), kAccessDenied);
  EXPECT_EQ(dos.open_handle_count(), 0u);

  SearchRecord record;
  std::vector<std::string> names;
  for (bool more = dos.find_first("*.*", 0x16, record); more; more = dos.find_next(record)) {
    names.push_back(record.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"LONGFILE.TXT", "REAL.TXT"}));
  EXPECT_EQ(*drive.read_file("REAL.TXT"), "real");
  EXPECT_EQ(*outside.read_file("SECRET.TXT"), "outside");
}

TEST(DosPaths, ChangesDirectoriesWithinTheDrive) {
  TempDrive drive;
  drive.make_directory("WORK/SUB");
  drive.make_directory("TOOLS");
  DosOnDrive host(drive, "WORK");
  Dos& dos = host.dos();
  EXPECT_EQ(dos.full_current_directory(), "C:\\WORK");

  struct Step {
    std::string path;
    bool ok;
    std::string now;
  };
  const Step steps[] = {
      {"sub", true, "C:\\WORK\\SUB"},
      {"..", true, "C:\\WORK"},
      {"..\\..", false, "C:\\WORK"},  // ".." at the root
      {"..\\..\\..\\TOOLS", false, "C:\\WORK"},
      {"/tools/", true, "C:\\TOOLS"},
      {"C:..\\WORK\\.\\SUB", true, "C:\\WORK\\SUB"},
      {"\\", true, "C:\\"},
      {"..", false, "C:\\"},
      {"NOPE", false, "C:\\"},
      {"WORK\\\\SUB", false, "C:\\"},
      {"C:", false, "C:\\"},
      {"A+B", false, "C:\\"},
      {"work", true, "C:\\WORK"},
      {"nope", false, "C:\\WORK"},  // a refused step leaves the directory as it was
      {"sub", true, "C:\\WORK\\SUB"},
      {".", true, "C:\\WORK\\SUB"},
      {"\\", true, "C:\\"},
      {"WORK\\SUB\\..\\..\\TOOLS", true, "C:\\TOOLS"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(dos.change_directory(step.path), step.ok) << step.path;
    if (!step.ok) {
      EXPECT_EQ(dos.last_error(), kPathNotFound) << step.path;
    }
    EXPECT_EQ(dos.full_current_directory(), step.now) << step.path;
  }
}

TEST(DosPaths, DeeperThanSixtyThreeCharactersCannotBeEntered) {
  TempDrive drive;
  // Seven levels of eight characters and their separators make 62; one more level is too deep.
  std::string host_path;
  for (int i = 0; i < 8; ++i) {
    host_path += (i == 0 ? "" : "/") + std::string("DIRECTOR");
  }
  drive.make_directory(host_path);
  drive.write_file("DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/F.TXT", "");
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  const std::string seven =
      "\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR";
  EXPECT_TRUE(dos.change_directory(seven));
  std::uint8_t attributes = 0;
  EXPECT_TRUE(dos.get_attributes("F.TXT", attributes));
  EXPECT_FALSE(dos.change_directory("DIRECTOR"));
  EXPECT_EQ(dos.last_error(), kPathNotFound);
  SearchRecord record;
  EXPECT_FALSE(dos.find_first(seven + "\\DIRECTOR\\*.*", 0x10, record));
  EXPECT_EQ(dos.last_error(), kPathNotFound);
  EXPECT_EQ(dos.full_current_directory(), "C:" + seven);
}

// A path that is a name alone and the paths around it: each names the entry, or fails, as the
// whole path says (a drive, a separator, a dot entry, a wildcard or a name too long).
TEST(DosPaths, ANameAloneAndTheLongerPathsToItNameTheSameEntries) {
  TempDrive drive;
  drive.write_file("TOP.TXT", "");
  drive.write_file("SUB/F.TXT", "");
  drive.write_file("SUB/README", "");
  drive.write_file("SUB/INNER/G.TXT", "");
  DosOnDrive host(drive, "SUB");
  Dos& dos = host.dos();
  struct Case {
    const char* path;
    DosError error;  // kNoError: found
  };
  const Case cases[] = {
      {"f.txt", kNoError},           {"readme.", kNoError},         {"INNER", kNoError},
      {"C:F.TXT", kNoError},         {"\\SUB\\F.TXT", kNoError},   {"INNER\\G.TXT", kNoError},
      {"..\\TOP.TXT", kNoError},     {".\\F.TXT", kNoError},       {"F", kFileNotFound},
      {"G.TXT", kFileNotFound},      {"TOP.TXT", kFileNotFound},   {"F*.TXT", kFileNotFound},
      {"LONGERNAME.TXT", kFileNotFound}, {"F.TXT.", kFileNotFound}, {".", kNoError},
      {"..", kFileNotFound},         {"", kFileNotFound},          {"NOPE\\F.TXT", kPathNotFound},
      {"Q:F.TXT", kInvalidDrive},
  };
  for (const Case& c : cases) {
    std::uint8_t attributes = 0;
    EXPECT_EQ(dos.get_attributes(c.path, attributes), c.error == kNoError) << c.path;
    if (c.error != kNoError) {
      EXPECT_EQ(dos.last_error(), c.error) << c.path;
    }
  }
}

TEST(DosPaths, ReportsDrivesThatAreMissingOrNotReady) {
  TempDrive drive;
  TempDrive tools;
  tools.make_directory("BIN");
  DosOnDrive host(drive, "",
                  {{"DOS_DRIVE_D", tools.root()},
                   {"DOS_DRIVE_E", drive.host_path("MISSING")},
                   {"DOS_CWD_D", "\\bin"}});
  Dos& dos = host.dos();

  struct Case {
    int number;
    bool ok;
    std::string path;
    DosError error;
  };
  const Case cases[] = {
      {3, true, "", kNoError},       {4, true, "BIN", kNoError},    {5, false, "", kDriveNotReady},
      {6, false, "", kInvalidDrive}, {0, false, "", kInvalidDrive}, {27, false, "", kInvalidDrive},
  };
  for (const Case& c : cases) {
    std::string path = "unchanged";
    EXPECT_EQ(dos.current_directory_of(c.number, path), c.ok) << c.number;
    if (c.ok) {
      EXPECT_EQ(path, c.path);
    } else {
      EXPECT_EQ(dos.last_error(), c.error) << c.number;
    }
  }
  std::uint8_t attributes = 0;
  EXPECT_FALSE(dos.get_attributes("E:\\X", attributes));
  EXPECT_EQ(dos.last_error(), kDriveNotReady);
  EXPECT_FALSE(dos.get_attributes("F:\\X", attributes));
  EXPECT_EQ(dos.last_error(), kInvalidDrive);
  EXPECT_FALSE(dos.set_current_drive(4));
  EXPECT_EQ(dos.last_error(), kDriveNotReady);

  // A drive-relative path and a change of directory on another drive use that drive's own
  // current directory, and leave the current drive as it is.
  tools.write_file("BIN/TOOL.EXE", "x");
  EXPECT_TRUE(dos.get_attributes("D:tool.exe", attributes));
  EXPECT_TRUE(dos.change_directory("D:\\"));
  EXPECT_EQ(dos.full_current_directory(), "C:\\");
  ASSERT_TRUE(dos.set_current_drive(3));
  EXPECT_EQ(dos.full_current_directory(), "D:\\");
  EXPECT_EQ(dos.current_drive(), 3);
}

}  // namespace
}  // namespace platform
