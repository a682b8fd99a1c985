// The edges of a volume: a full root directory, a full volume, a directory that grows, a
// write-protected volume, gaps, open files whose entry goes, and the dirty flag.
#include <gtest/gtest.h>

#include "platform/dos/little_endian.h"
#include "platform/image/boot_sector.h"
#include "platform/image/volume_fault.h"
#include "tests/support/image_tools.h"

namespace image_tests {
namespace {

using platform::image::DirectoryId;
using platform::image::EntryInfo;
using platform::image::FileId;
using platform::image::kRootDirectory;

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdir"); }

  // Writes the mounted memory image to a file and has fsck.fat look at it.
  std::vector<std::string> fsck(const MountedImage& mounted) {
    write_file(scratch_.path("check.img"), mounted.device->bytes());
    return fsck_findings(scratch_.path("check.img"));
  }

  ScratchFolder scratch_;
};

TEST_F(LimitsTest, AFullRootDirectoryRefusesTheCreateAndStaysWhole) {
  ASSERT_TRUE(make_image(scratch_.path("disk.img"), {12, 512, 1440, "fat12"}, "-r 16"));
  MountedImage mounted = mount_memory(read_file(scratch_.path("disk.img")));
  ASSERT_NE(mounted.volume, nullptr);
  auto& volume = *mounted.volume;
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(write_whole(volume, kRootDirectory, "F" + std::to_string(i), {1, 2, 3})) << i;
  }
  FileId file = 0;
  EXPECT_FALSE(volume.create(kRootDirectory, "ONE.MOR", 0, file));
  EXPECT_EQ(volume.last_error(), platform::kAccessDenied);
  ASSERT_TRUE(volume.flush());
  EXPECT_EQ(fsck(mounted), std::vector<std::string>{});
}

TEST_F(LimitsTest, AFullVolumeFailsTheWriteWithWriteFaultAndLosesNoCluster) {
  ASSERT_TRUE(make_image(scratch_.path("disk.img"), {12, 512, 200, "fat12"}));
  MountedImage mounted = mount_memory(read_file(scratch_.path("disk.img")));
  ASSERT_NE(mounted.volume, nullptr);
  auto& volume = *mounted.volume;
  FileId file = 0;
  ASSERT_TRUE(volume.create(kRootDirectory, "BIG.BIN", 0, file));
  const auto first = patterned_bytes(10'000, 1);
  ASSERT_TRUE(volume.write(file, first));
  EXPECT_FALSE(volume.write(file, patterned_bytes(500'000, 2)));
  EXPECT_EQ(volume.last_error(), platform::kWriteFault);
  ASSERT_TRUE(volume.close(file));
  ASSERT_TRUE(volume.flush());
  std::vector<std::uint8_t> content;
  ASSERT_TRUE(read_whole(volume, kRootDirectory, "BIG.BIN", content));
  EXPECT_EQ(content, first);
  EXPECT_EQ(fsck(mounted), std::vector<std::string>{});
}

TEST_F(LimitsTest, ASubdirectoryGrowsByZeroedClusters) {
  ASSERT_TRUE(make_image(scratch_.path("disk.img"), {16, 512, 16384, "fat16"}));
  ASSERT_TRUE(mtools("mmd", scratch_.path("disk.img"), "::/SUB"));
  MountedImage mounted = mount_memory(read_file(scratch_.path("disk.img")));
  ASSERT_NE(mounted.volume, nullptr);
  auto& volume = *mounted.volume;
  EntryInfo sub;
  ASSERT_TRUE(volume.look_up(kRootDirectory, "SUB", sub));
  std::string expected;
  for (int i = 0; i < 40; ++i) {  // 16 slots a cluster
    const std::string name = "FILE" + std::to_string(i) + ".TXT";
    ASSERT_TRUE(write_whole(volume, sub.directory, name, {static_cast<std::uint8_t>(i)}));
    expected += "::/SUB/" + name + "\n";
  }
  ASSERT_TRUE(volume.flush());
  EXPECT_EQ(fsck(mounted), std::vector<std::string>{});
  std::string listing;
  ASSERT_TRUE(mtools("mdir", scratch_.path("check.img"), "-b ::/SUB", &listing));
  EXPECT_EQ(listing, expected);
}

TEST_F(LimitsTest, AWriteProtectedVolumeReadsButRefusesEveryChange) {
  ASSERT_TRUE(make_image(scratch_.path("disk.img"), {12, 512, 1440, "fat12"}));
  write_file(scratch_.path("data"), {1, 2, 3});
  ASSERT_TRUE(mtools("mcopy", scratch_.path("disk.img"),
                     shell_quoted(scratch_.path("data")) + " ::/A.TXT"));
  const auto before = read_file(scratch_.path("disk.img"));
  MountedImage mounted = mount_memory(before, true);
  ASSERT_NE(mounted.volume, nullptr);
  auto& volume = *mounted.volume;
  std::vector<std::uint8_t> content;
  ASSERT_TRUE(read_whole(volume, kRootDirectory, "A.TXT", content));
  EXPECT_EQ(content, (std::vector<std::uint8_t>{1, 2, 3}));
  FileId file = 0;
  const struct {
    const char* operation;
    bool result;
  } refused[] = {
      {"open for writing", volume.open(kRootDirectory, "A.TXT", true, file)},
      {"create", volume.create(kRootDirectory, "B.TXT", 0, file)},
      {"remove", volume.remove(kRootDirectory, "A.TXT")},
      {"rename", volume.rename(kRootDirectory, "A.TXT", kRootDirectory, "C.TXT")},
      {"set attributes", volume.set_attributes(kRootDirectory, "A.TXT", 1)},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(r.result) << r.operation;
  }
  EXPECT_EQ(volume.last_error(), platform::kWriteProtect);
  EXPECT_TRUE(volume.flush());
  EXPECT_EQ(mounted.device->bytes(), before);
}

TEST_F(LimitsTest, AFileStillOpenKeepsItsClustersWhenItsEntryIsRemovedOrReplaced) {
  ASSERT_TRUE(make_image(scratch_.path("disk.img"), {16, 512, 16384, "fat16"}));
  MountedImage mounted = mount_memory(read_file(scratch_.path("disk.img")));
  ASSERT_NE(mounted.volume, nullptr);
  auto& volume = *mounted.volume;
  const auto old_content = patterned_bytes(5000, 3);
  ASSERT_TRUE(write_whole(volume, kRootDirectory, "TARGET", old_content));
  ASSERT_TRUE(write_whole(volume, kRootDirectory, "GONE", old_content));
  ASSERT_TRUE(write_whole(volume, kRootDirectory, "TEMP", patterned_bytes(7000, 4)));
  FileId reading_target = 0;
  FileId reading_gone = 0;
  ASSERT_TRUE(volume.open(kRootDirectory, "TARGET", false, reading_target));
  ASSERT_TRUE(volume.open(kRootDirectory, "GONE", false, reading_gone));
  ASSERT_TRUE(volume.rename(kRootDirectory, "TEMP", kRootDirectory, "TARGET"));
  ASSERT_TRUE(volume.remove(kRootDirectory, "GONE"));
  ASSERT_TRUE(write_whole(volume, kRootDirectory, "FILLER", patterned_bytes(20'000, 5)));
  for (const FileId file : {reading_target, reading_gone}) {
    std::vector<std::uint8_t> content(old_content.size() + 10);
    std::size_t done = 0;
    ASSERT_TRUE(volume.read(file, content, done));
    content.resize(done);
    EXPECT_EQ(content, old_content);
    ASSERT_TRUE(volume.close(file));
  }
  ASSERT_TRUE(volume.flush());
  EXPECT_EQ(fsck(mounted), std::vector<std::string>{});
}

TEST_F(LimitsTest, GapsReadAsZerosAndTheDirtyFlagLastsUntilTheFlush) {
  ASSERT_TRUE(make_image(scratch_.path("disk.img"), {32, 512, 40000, "fat32"}));
  MountedImage mounted = mount_memory(read_file(scratch_.path("disk.img")));
  ASSERT_NE(mounted.volume, nullptr);
  auto& volume = *mounted.volume;
  const auto& geometry = volume.geometry();
  const auto state = [&] { return mounted.device->bytes()[geometry.state_offset] & 1; };
  const auto free_count = [&] {
    return platform::read_u32(mounted.device->bytes(), geometry.fs_info_sector * 512 + 488);
  };
  FileId file = 0;
  ASSERT_TRUE(volume.create(kRootDirectory, "GAPS", 0, file));
  EXPECT_EQ(state(), 1);
  EXPECT_EQ(free_count(), 0xFFFFFFFFu);
  ASSERT_TRUE(volume.seek(file, 1500));
  ASSERT_TRUE(volume.write(file, std::vector<std::uint8_t>{7}));
  ASSERT_TRUE(volume.seek(file, 3000));
  ASSERT_TRUE(volume.cut(file));
  ASSERT_TRUE(volume.close(file));
  std::vector<std::uint8_t> content;
  ASSERT_TRUE(read_whole(volume, kRootDirectory, "GAPS", content));
  std::vector<std::uint8_t> expected(3000, 0);
  expected[1500] = 7;
  EXPECT_EQ(content, expected);
  ASSERT_TRUE(volume.flush());
  EXPECT_EQ(state(), 0);
  EXPECT_NE(free_count(), 0xFFFFFFFFu);
  EXPECT_EQ(fsck(mounted), std::vector<std::string>{});  // the free count is true
}

TEST_F(LimitsTest, DatesAndTimesComeFromTheClockInTwoSecondSteps) {
  ASSERT_TRUE(make_image(scratch_.path("disk.img"), {12, 512, 1440, "fat12"}));
  MountedImage mounted = mount_memory(read_file(scratch_.path("disk.img")));
  ASSERT_NE(mounted.volume, nullptr);
  ASSERT_TRUE(write_whole(*mounted.volume, kRootDirectory, "dated.txt", {1, 2}));
  EntryInfo entry;
  ASSERT_TRUE(mounted.volume->look_up(kRootDirectory, "DATED.TXT", entry));
  const std::uint16_t date = (2024 - 1980) << 9 | 6 << 5 | 15;  // test_time(): 13:45:31
  const std::uint16_t time = 13 << 11 | 45 << 5 | 31 / 2;
  EXPECT_EQ(entry.write_date, date);
  EXPECT_EQ(entry.write_time, time);
  EXPECT_EQ(entry.attributes, 0x20);
  const auto& geometry = mounted.volume->geometry();
  const auto& bytes = mounted.device->bytes();
  const std::size_t at = geometry.root_first_sector * geometry.bytes_per_sector;
  EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(at) + 11),
            "DATED   TXT");
  EXPECT_EQ(bytes[at + 12], 0);    // no lower-case flags
  EXPECT_EQ(bytes[at + 13], 100);  // the odd second, in 10 ms units
  EXPECT_EQ(platform::read_u16(bytes, at + 14), time);
  EXPECT_EQ(platform::read_u16(bytes, at + 16), date);
  EXPECT_EQ(platform::read_u16(bytes, at + 18), date);
}

TEST_F(LimitsTest, AFirstByteE5IsStoredAs05AndReadBackAsE5) {
  ASSERT_TRUE(make_image(scratch_.path("disk.img"), {12, 512, 1440, "fat12"}));
  MountedImage mounted = mount_memory(read_file(scratch_.path("disk.img")));
  ASSERT_NE(mounted.volume, nullptr);
  ASSERT_TRUE(write_whole(*mounted.volume, kRootDirectory, "\xE5x.TXT", {1}));
  const auto& geometry = mounted.volume->geometry();
  EXPECT_EQ(mounted.device->bytes()[geometry.root_first_sector * geometry.bytes_per_sector], 0x05);
  std::uint32_t cursor = 0;
  EntryInfo entry;
  ASSERT_TRUE(mounted.volume->next_entry(kRootDirectory, cursor, entry));
  EXPECT_EQ(entry.name, "\xE5X.TXT");
  ASSERT_TRUE(mounted.volume->remove(kRootDirectory, "\xE5x.txt"));
  ASSERT_TRUE(mounted.volume->flush());
  EXPECT_EQ(fsck(mounted), std::vector<std::string>{});
}

}  // namespace
}  // namespace image_tests
