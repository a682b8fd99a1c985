// Volumes made and filled by mkfs.fat and mtools, read back through the FAT engine.
#include <gtest/gtest.h>

#include "tests/support/image_tools.h"

namespace image_tests {
namespace {

using platform::image::DirectoryId;
using platform::image::EntryInfo;
using platform::image::kRootDirectory;

class ReadTest : public ::testing::TestWithParam<ImageKind> {};

std::vector<std::string> listing(platform::image::FatVolume& volume, DirectoryId directory) {
  std::vector<std::string> names;
  std::uint32_t cursor = 0;
  EntryInfo entry;
  while (volume.next_entry(directory, cursor, entry)) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(volume.last_error(), platform::kNoMoreFiles);
  return names;
}

TEST_P(ReadTest, NamesContentsAttributesAndSlotOrderAreWhatMtoolsPutIn) {
  REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mattrib");
  ScratchFolder scratch;
  const std::string image = scratch.path("disk.img");
  ASSERT_TRUE(make_image(image, GetParam(), "-n LABEL"));
  const auto big = patterned_bytes(100'000, 1);
  const auto small = patterned_bytes(10, 2);
  write_file(scratch.path("big"), big);
  write_file(scratch.path("small"), small);
  ASSERT_TRUE(mtools("mcopy", image, shell_quoted(scratch.path("small")) + " ::/ZETA.TXT"));
  ASSERT_TRUE(mtools("mmd", image, "::/SUB ::/SUB/DEEPER"));
  ASSERT_TRUE(
      mtools("mcopy", image, shell_quoted(scratch.path("big")) + " '::/SUB/A Long Name.bin'"));
  ASSERT_TRUE(mtools("mcopy", image, shell_quoted(scratch.path("small")) + " ::/ALPHA"));
  ASSERT_TRUE(mtools("mattrib", image, "+h +s +r ::/ALPHA"));
  ASSERT_TRUE(mtools("mcopy", image, shell_quoted(scratch.path("small")) + " ::/SUB/DEEPER/X.Y"));

  MountedFile mounted = mount_file(image);
  ASSERT_NE(mounted.volume, nullptr);
  auto& volume = *mounted.volume;
  const int bits[] = {12, 16, 32};
  EXPECT_EQ(bits[static_cast<int>(volume.geometry().type)], GetParam().fat_bits);
  EXPECT_EQ(volume.geometry().bytes_per_sector, GetParam().sector_size);
  // Slot order, not name order; the label and the long-name slots are not entries.
  EXPECT_EQ(listing(volume, kRootDirectory),
            (std::vector<std::string>{"ZETA.TXT", "SUB", "ALPHA"}));
  EntryInfo entry;
  ASSERT_TRUE(volume.look_up(kRootDirectory, "sub", entry));
  const DirectoryId sub = entry.directory;
  EXPECT_EQ(listing(volume, sub), (std::vector<std::string>{".", "..", "DEEPER", "ALONGN~1.BIN"}));
  ASSERT_TRUE(volume.look_up(sub, "alongn~1.bin", entry));
  EXPECT_EQ(entry.size, big.size());
  EXPECT_EQ(entry.attributes, 0x20);
  ASSERT_TRUE(volume.look_up(kRootDirectory, "ALPHA", entry));
  EXPECT_EQ(entry.attributes, 0x27);
  ASSERT_TRUE(volume.look_up(sub, "..", entry));
  EXPECT_EQ(entry.directory, kRootDirectory);

  std::vector<std::uint8_t> content;
  ASSERT_TRUE(read_whole(volume, sub, "ALONGN~1.BIN", content));
  EXPECT_EQ(content, big);
  ASSERT_TRUE(volume.look_up(sub, "DEEPER", entry));
  EXPECT_EQ(entry.attributes & 0x10, 0x10);
  ASSERT_TRUE(read_whole(volume, entry.directory, "x.y", content));
  EXPECT_EQ(content, small);

  EXPECT_FALSE(volume.look_up(kRootDirectory, "LABEL", entry));
  EXPECT_EQ(volume.last_error(), platform::kFileNotFound);
  EXPECT_FALSE(volume.look_up(sub, "NONE", entry));
  EXPECT_EQ(volume.last_error(), platform::kFileNotFound);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadTest, ::testing::ValuesIn(image_kinds()),
                         [](const auto& kind) { return std::string(kind.param.label); });

}  // namespace
}  // namespace image_tests
