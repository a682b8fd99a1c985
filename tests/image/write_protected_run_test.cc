// The programs on a write-protected image (no write permission on the image file, also for
// root): each fails where it would first change the disk, with the exit code of that step, and
// the image stays byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/image_tools.h"
#include "tests/support/temp_drive.h"

namespace image_tests {
namespace {

struct ProgramCase {
  const char* name;
  std::string program;
  std::vector<std::string> arguments;
  std::string input;
  int exit_code;
};

TEST(WriteProtectedImage, EveryProgramFailsAtItsFirstChangeAndLeavesTheImageAsItWas) {
  REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd");
  ScratchFolder scratch;
  const std::string image = scratch.path("c.img");
  ASSERT_TRUE(make_image(image, {16, 512, 16384, ""}));
  ASSERT_TRUE(mtools(
      "mcopy", image,
      "-s " + shell_quoted(test_support::source_dir() + "/examples/sample-drive") + "/* ::/"));
  write_file(scratch.path("master"), patterned_bytes(3000, 7));
  ASSERT_TRUE(mtools("mmd", image, "::/W1CVN"));
  for (const char* target : {"::/CVN/SYBASRW.LD4", "::/W1CVN/SYBASRW.LD4"}) {
    ASSERT_TRUE(mtools("mcopy", image, shell_quoted(scratch.path("master")) + " " + target));
  }
  write_file(scratch.path("other"), patterned_bytes(100, 8));
  ASSERT_TRUE(mtools("mcopy", image,
                     "-o " + shell_quoted(scratch.path("other")) + " ::/W1CVN/SYBASRW.LD4"));
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  const std::vector<std::uint8_t> before = read_file(image);

  const ProgramCase cases[] = {
      {"unvxplex", test_support::unvxplex_path(), {"C:\\"}, "y\ny\ny\n", 1},
      {"cvnsync", test_support::cvnsync_path(), {}, "", 1},
  };
  for (const ProgramCase& c : cases) {
    test_support::RunOptions options;
    options.arguments = c.arguments;
    options.input = c.input;
    options.environment = {{"DOS_DRIVE_C", image}, {"DOS_CURRENT_DRIVE", "C"}};
    options.working_directory = scratch.path("");
    const test_support::RunResult result = test_support::run_program(c.program, options);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.out << result.err;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_TRUE(read_file(image) == before) << c.name << " changed a write-protected image";
  }
}

}  // namespace
}  // namespace image_tests
