// Images that hold no usable boot sector, as each program's set-up line names them: a file too
// short for a boot sector by its size, a boot sector by the field that is out of range and its
// value. An empty file is a drive without a medium, not a set-up error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/little_endian.h"
#include "tests/support/image_tools.h"
#include "tests/support/temp_drive.h"

namespace image_tests {
namespace {

struct BrokenImage {
  const char* problem;
  std::size_t size;          // of a file of zeros; 0: the volume below, changed
  std::size_t field = 0;     // the boot-sector field changed
  std::uint16_t value = 0;   // as a 16-bit word (one byte for the byte fields)
  bool byte_field = false;
};

TEST(SetUpLine, ABrokenImageIsNamedByWhatIsWrongWithItForEveryProgram) {
  REQUIRE_TOOLS("mkfs.fat", "mcopy");
  ScratchFolder scratch;
  const std::string volume = scratch.path("volume.img");
  ASSERT_TRUE(make_image(volume, {12, 512, 1440, ""}));
  const std::vector<std::uint8_t> good = read_file(volume);
  const BrokenImage cases[] = {
      {"1 bytes: too short for a boot sector", 1},
      {"300 bytes: too short for a boot sector", 300},
      {"511 bytes: too short for a boot sector", 511},
      {"bytes per sector 1000 is not 512, 1024, 2048 or 4096", 0, 11, 1000},
      {"bytes per sector 0 is not 512, 1024, 2048 or 4096", 0, 11, 0},
      {"sectors per cluster 3 is not 1, 2, 4, 8, 16, 32, 64 or 128", 0, 13, 3, true},
      {"sectors per cluster 0 is not 1, 2, 4, 8, 16, 32, 64 or 128", 0, 13, 0, true},
      {"reserved sectors 0 is not at least 1", 0, 14, 0},
      {"number of FATs 0 is not at least 1", 0, 16, 0, true},
      {"sectors per FAT 0 is not at least 1", 0, 22, 0},
      {"total sectors 10 leaves no room for data after sector 33", 0, 19, 10},
  };
  const std::string programs[] = {test_support::unvxplex_path(), test_support::vermark_path(),
                                  test_support::cvnsync_path()};
  const std::string names[] = {"unvxplex", "vermark", "cvnsync"};
  test_support::TempDrive c;
  const std::string image = scratch.path("a.img");
  for (const BrokenImage& broken : cases) {
    std::vector<std::uint8_t> bytes(broken.size, 0);
    if (broken.size == 0) {
      bytes = good;
      if (broken.byte_field) {
        bytes[broken.field] = static_cast<std::uint8_t>(broken.value);
      } else {
        platform::write_u16(bytes, broken.field, broken.value);
      }
    }
    write_file(image, bytes);
    for (std::size_t p = 0; p < 3; ++p) {
      test_support::RunOptions options;
      options.arguments = p == 0 ? std::vector<std::string>{"C:\\"} : std::vector<std::string>{};
      options.environment = {{"DOS_DRIVE_C", c.host_path("")}, {"DOS_DRIVE_A", image}};
      options.working_directory = c.host_path("");
      const test_support::RunResult result = test_support::run_program(programs[p], options);
      EXPECT_EQ(result.exit_code, 3) << names[p] << ": " << broken.problem;
      EXPECT_EQ(result.err, names[p] + ": DOS_DRIVE_A=" + image + ": " + broken.problem + "\n");
    }
  }
  // No medium: the drive is there, not ready, and the run goes on (vermark finds no diskette
  // file and does nothing).
  write_file(image, {});
  test_support::RunOptions options;
  options.environment = {{"DOS_DRIVE_C", c.host_path("")}, {"DOS_DRIVE_A", image}};
  options.working_directory = c.host_path("");
  const test_support::RunResult result = test_support::run_program(programs[1], options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace image_tests
