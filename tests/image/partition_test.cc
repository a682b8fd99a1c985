// Partitioned disks made by sfdisk and mkfs.fat --offset: which partition a number names, what
// is refused and why, and that writes stay inside their partition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "platform/dos/little_endian.h"
#include "platform/image/block_device_range.h"
#include "platform/image/partition_table.h"
#include "tests/support/image_tools.h"

namespace image_tests {
namespace {

using platform::image::kRootDirectory;
using platform::image::locate_volume;
using platform::image::VolumeExtent;

// Primary 1 Linux, primary 2 FAT16, primary 3 extended with logical 5 (FAT12) and 6 (FAT16).
constexpr const char* kLayout =
    "label: dos\n"
    "start=2048, size=8192, type=83\n"
    "start=10240, size=20480, type=6\n"
    "start=30720, size=70000, type=f\n"
    "start=32768, size=8192, type=1\n"
    "start=43008, size=40000, type=e\n";

// Builds a fresh partitioned disk for each test, so a test may damage or rewrite it without
// touching the next one. The numbers in SetUp must agree with kLayout: sfdisk counts sectors of
// 512 bytes, while the tuples give the size in kilobytes, so 20480 sectors appear as 10240.
class PartitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "fsck.fat", "mcopy");
    disk_ = scratch_.path("disk.img");
    ASSERT_TRUE(make_partitioned_disk(disk_, "60M", kLayout));
    for (const auto& [start, kilobytes, bits, name] :
         {std::tuple{10240u, 10240u, 16, "TWO.TXT"}, std::tuple{32768u, 4096u, 12, "FIVE.TXT"},
          std::tuple{43008u, 20000u, 16, "SIX.TXT"}}) {
      ASSERT_TRUE(format_partition(disk_, start, kilobytes, bits));
      // The start sector seeds the content, so the three files differ and a file read from the
      // wrong partition shows up. The write test counts on seed 43008 for SIX.TXT.
      write_file(scratch_.path("content"),
                 patterned_bytes(3000, static_cast<std::uint32_t>(start)));
      // mtools takes the volume's place after "@@" as a byte offset: sector 10240 becomes 5242880.
      ASSERT_TRUE(mtools("mcopy", disk_ + "@@" + std::to_string(start * 512ull),
                         shell_quoted(scratch_.path("content")) + " ::/" + name));
    }
  }

  // Returns an empty string on success and otherwise the reason, be it from opening the image or
  // from locating the volume. The image is opened anew on every call, so a test that has rewritten
  // the file gets the new table.
  std::string located(unsigned partition, VolumeExtent& extent) {
    std::string problem;
    auto device = platform::ImageFileDevice::open(disk_, problem);
    EXPECT_NE(device, nullptr) << problem;
    return device != nullptr && locate_volume(*device, partition, extent, problem) ? "" : problem;
  }

  ScratchFolder scratch_;
  std::string disk_;
};

// Numbers 1 to 4 belong to the four primary entries even where one is empty, so the first logical
// drive is 5 although 4 does not exist.
TEST_F(PartitionTest, NumbersNamePrimaryEntriesThenLogicalDrivesAndOtherTypesAreRefused) {
  const struct {
    unsigned partition;
    std::uint64_t first;
    const char* problem;
  } cases[] = {
      {0, 10240, ""},  // the first FAT partition: number 1 is Linux
      {2, 10240, ""},
      {5, 32768, ""},
      {6, 43008, ""},
      {1, 0, "partition 1 is of type 0x83, not FAT"},
      {3, 0, "partition 3 is of type 0x0F, not FAT"},
      {4, 0, "partition 4 does not exist"},
      {7, 0, "partition 7 does not exist"},
  };
  for (const auto& c : cases) {
    VolumeExtent extent;
    EXPECT_EQ(located(c.partition, extent), c.problem) << "partition " << c.partition;
    // The refused cases carry a 0 as their first sector, which is not compared.
    if (*c.problem == 0) {
      EXPECT_EQ(extent.first, c.first) << "partition " << c.partition;
    }
  }
}

TEST_F(PartitionTest, DamagedTablesAreRefusedOrCutShortWithoutHanging) {
  // The table starts at byte 446 with entries of 16 bytes, and a little-endian sector count lies
  // 12 bytes into an entry. Setting the top byte of entry 2's count turns 0x5000 sectors into
  // 0x7F005000, far past the 60M image.
  auto disk = read_file(disk_);
  // Partition 2 made larger than the disk; the first EBR linking back to itself.
  disk[446 + 16 + 12 + 3] = 0x7F;
  const std::size_t first_ebr = 30720 * 512;
  // Bytes 8 to 11 of an EBR's second entry give the next EBR relative to the start of the extended
  // partition, so zero leads back to sector 30720, this very EBR.
  disk[first_ebr + 446 + 16 + 8] = 0;
  disk[first_ebr + 446 + 16 + 9] = 0;
  disk[first_ebr + 446 + 16 + 10] = 0;
  disk[first_ebr + 446 + 16 + 11] = 0;
  // The extended type keeps the entry a link to follow; otherwise the chain could simply end here
  // and the loop would go untested.
  disk[first_ebr + 446 + 16 + 4] = 0x05;
  write_file(disk_, disk);
  VolumeExtent extent;
  EXPECT_EQ(located(2, extent), "partition 2 lies outside the image");
  // Drive 5 is described by the first entry of that EBR, which is unchanged, so it is still found
  // before the loop is met.
  EXPECT_EQ(located(5, extent), "");
  EXPECT_EQ(located(6, extent), "partition 6 does not exist");
  // Number 0 does not pass over the damaged partition to the intact FAT one at 5.
  EXPECT_EQ(located(0, extent), "partition 2 lies outside the image");  // the first FAT one
}

// fdisk leaves the records out of disk order when a logical drive is added in free space
// before another: drives are numbered in chain order wherever their records lie, and the chain
// ends at a record outside the extended partition.
TEST_F(PartitionTest, LogicalDrivesAreNumberedInChainOrderWhereverTheirRecordsLie) {
  constexpr std::uint32_t kExtended = 30720;
  constexpr std::uint32_t kAddedRecord = 85000;
  constexpr std::uint32_t kAddedDrive = 90000;
  const auto entry = [](std::uint32_t record, unsigned index) {
    return std::size_t{record} * 512 + 446 + index * 16;
  };
  auto disk = read_file(disk_);
  const std::uint32_t second_record = kExtended + platform::read_u32(disk, entry(kExtended, 1) + 8);
  // The first record now leads to a record near the end of the extended partition, whose
  // drive lies after the second one's, and that record leads back to the second.
  disk[entry(kAddedRecord, 0) + 4] = 0x06;
  platform::write_u32(disk, entry(kAddedRecord, 0) + 8, kAddedDrive - kAddedRecord);
  platform::write_u32(disk, entry(kAddedRecord, 0) + 12, 8000);
  disk[entry(kAddedRecord, 1) + 4] = 0x05;
  platform::write_u32(disk, entry(kAddedRecord, 1) + 8, second_record - kExtended);
  platform::write_u32(disk, entry(kAddedRecord, 1) + 12, 40000);
  disk[std::size_t{kAddedRecord} * 512 + 510] = 0x55;
  disk[std::size_t{kAddedRecord} * 512 + 511] = 0xAA;
  platform::write_u32(disk, entry(kExtended, 1) + 8, kAddedRecord - kExtended);
  write_file(disk_, disk);
  VolumeExtent extent;
  const std::pair<unsigned, std::uint64_t> order[] = {{5, 32768}, {6, kAddedDrive}, {7, 43008}};
  for (const auto& [partition, first] : order) {
    ASSERT_EQ(located(partition, extent), "") << partition;
    EXPECT_EQ(extent.first, first) << partition;
  }
  EXPECT_EQ(located(8, extent), "partition 8 does not exist");

  // A link past the end of the extended partition ends the chain there.
  platform::write_u32(disk, entry(kAddedRecord, 1) + 8, 70000);
  write_file(disk_, disk);
  EXPECT_EQ(located(6, extent), "");
  EXPECT_EQ(located(7, extent), "partition 7 does not exist");
}

TEST_F(PartitionTest, ABareVolumeHasNoPartitions) {
  ASSERT_TRUE(make_image(scratch_.path("bare.img"), {12, 512, 1440, "bare"}));
  std::string problem;
  auto device = platform::ImageFileDevice::open(scratch_.path("bare.img"), problem);
  ASSERT_NE(device, nullptr) << problem;
  VolumeExtent extent;
  EXPECT_TRUE(locate_volume(*device, 0, extent, problem));
  // 1440 kilobytes in sectors of 512 bytes.
  EXPECT_EQ(extent.count, 2880u);
  EXPECT_FALSE(locate_volume(*device, 1, extent, problem));
  EXPECT_EQ(problem, "a bare FAT volume without a partition table");
}

TEST_F(PartitionTest, WritesToALogicalDriveStayInsideIt) {
  const auto before = read_file(disk_);
  const auto content = patterned_bytes(50'000, 9);
  {
    std::string problem;
    auto device = platform::ImageFileDevice::open(disk_, problem);
    ASSERT_NE(device, nullptr) << problem;
    VolumeExtent extent;
    ASSERT_TRUE(locate_volume(*device, 6, extent, problem)) << problem;
    // The volume sees sector 0 of the range where the disk has sector 43008. The range is declared
    // after the device and before the volume, so it is destroyed between them.
    platform::image::BlockDeviceRange range(*device, extent.first, extent.count);
    auto volume = platform::image::FatVolume::mount(range, false, test_time, problem);
    ASSERT_NE(volume, nullptr) << problem;
    std::vector<std::uint8_t> read_back;
    ASSERT_TRUE(read_whole(*volume, kRootDirectory, "SIX.TXT", read_back));
    EXPECT_EQ(read_back, patterned_bytes(3000, 43008));
    ASSERT_TRUE(write_whole(*volume, kRootDirectory, "NEW.BIN", content));
    ASSERT_TRUE(volume->remove(kRootDirectory, "SIX.TXT"));
    ASSERT_TRUE(volume->flush());
  }
  const auto after = read_file(disk_);
  const std::size_t begin = 43008 * 512;
  const std::size_t end = begin + 40000 * 512;
  // The bytes outside 22020096 to 42500096 must be unchanged, which covers the partition tables
  // and the other two volumes.
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + begin, before.begin()));
  EXPECT_TRUE(std::equal(after.begin() + end, after.end(), before.begin() + end));
  std::string listing;
  ASSERT_TRUE(mtools("mdir", disk_ + "@@" + std::to_string(begin), "-b ::/", &listing));
  EXPECT_EQ(listing, "::/NEW.BIN\n");
  int status = 0;
  // fsck.fat gets the partition as an image of its own, with the boot sector at byte 0.
  run("dd if=" + shell_quoted(disk_) + " of=" + shell_quoted(scratch_.path("six.img")) +
          " bs=512 skip=43008 count=40000 status=none",
      &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(fsck_findings(scratch_.path("six.img")), std::vector<std::string>{});
}

}  // namespace
}  // namespace image_tests
