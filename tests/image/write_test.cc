// Changes made through the FAT engine, checked by fsck.fat and by what mtools shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/image/boot_sector.h"
#include "platform/image/sector_cache.h"
#include "testing/image/memory_block_device.h"
#include "testing/image/recording_block_device.h"
#include "tests/support/image_tools.h"

namespace image_tests {
namespace {

using platform::image::DirectoryId;
using platform::image::EntryInfo;
using platform::image::FileId;
using platform::image::kRootDirectory;
using platform::image::SectorCache;

class WriteTest : public ::testing::TestWithParam<ImageKind> {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mmd", "mattrib", "mtype");
    image_ = scratch_.path("disk.img");
    ASSERT_TRUE(make_image(image_, GetParam()));
  }

  void put(const std::string& dos_path, const std::vector<std::uint8_t>& content) {
    write_file(scratch_.path("put"), content);
    ASSERT_TRUE(
        mtools("mcopy", image_, shell_quoted(scratch_.path("put")) + " " + shell_quoted(dos_path)));
  }

  std::vector<std::uint8_t> mtype(const std::string& dos_path) {
    std::string output;
    EXPECT_TRUE(mtools("mtype", image_, shell_quoted(dos_path), &output)) << output;
    return {output.begin(), output.end()};
  }

  // mattrib's recursive listing, one line per file or directory with its attribute letters.
  std::set<std::string> attribute_listing() {
    std::string output;
    EXPECT_TRUE(mtools("mattrib", image_, "-/ ::/", &output)) << output;
    std::set<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
      lines.insert(line);
    }
    return lines;
  }

  ScratchFolder scratch_;
  std::string image_;
};

TEST_P(WriteTest, FilesMadeRewrittenRenamedAndRemovedAreWhatMtoolsAndFsckSee) {
  const auto old_content = patterned_bytes(30'000, 3);
  put("::/Keep Long Name.txt", old_content);
  put("::/Gone Long Name.txt", patterned_bytes(5000, 4));
  put("::/RENAMED Long.txt", patterned_bytes(100, 5));
  put("::/Renamed In Place.txt", patterned_bytes(200, 9));
  ASSERT_TRUE(mtools("mmd", image_, "::/SUB"));
  const auto backup_before = read_file(image_);

  const auto fresh = patterned_bytes(70'001, 6);
  const auto replaced = patterned_bytes(12'345, 7);
  {
    MountedFile mounted = mount_file(image_);
    ASSERT_NE(mounted.volume, nullptr);
    auto& volume = *mounted.volume;
    platform::image::EntryInfo sub_entry;
    ASSERT_TRUE(volume.look_up(kRootDirectory, "SUB", sub_entry));
    const DirectoryId sub = sub_entry.directory;
    ASSERT_TRUE(write_whole(volume, sub, "new.dat", fresh, 3000));
    // The replacement: a temporary written beside the target, then renamed over it.
    ASSERT_TRUE(write_whole(volume, kRootDirectory, "~RF00001.TMP", replaced, 4096));
    ASSERT_TRUE(volume.rename(kRootDirectory, "~RF00001.TMP", kRootDirectory, "KEEPLO~1.TXT"));
    ASSERT_TRUE(volume.remove(kRootDirectory, "GONELO~1.TXT"));
    ASSERT_TRUE(volume.rename(kRootDirectory, "RENAME~1.TXT", sub, "MOVED.TXT"));
    ASSERT_TRUE(volume.rename(kRootDirectory, "RENAME~2.TXT", kRootDirectory, "PLACE.TXT"));
    ASSERT_TRUE(volume.set_attributes(sub, "NEW.DAT", 0x21));
    FileId file = 0;
    ASSERT_TRUE(volume.create(kRootDirectory, "CUT.BIN", 0x02, file));
    ASSERT_TRUE(volume.write(file, patterned_bytes(9000, 8)));
    ASSERT_TRUE(volume.seek(file, 4000));
    ASSERT_TRUE(volume.cut(file));
    ASSERT_TRUE(volume.close(file));
    EntryInfo entry;
    ASSERT_TRUE(volume.look_up(kRootDirectory, "KEEPLO~1.TXT", entry));
    EXPECT_EQ(entry.size, replaced.size());
    EXPECT_FALSE(volume.look_up(kRootDirectory, "~RF00001.TMP", entry));
    ASSERT_TRUE(volume.flush());
  }

  EXPECT_EQ(fsck_findings(image_), std::vector<std::string>{});
  EXPECT_EQ(mtype("::/Keep Long Name.txt"), replaced);
  EXPECT_EQ(mtype("::/SUB/NEW.DAT"), fresh);
  const auto cut_content = patterned_bytes(4000, 8);  // the first 4000 of the 9000 written
  EXPECT_EQ(mtype("::/CUT.BIN"), cut_content);
  const std::set<std::string> expected{"             ::/",
                                       "  A          ::/Keep Long Name.txt",
                                       "             ::/SUB",
                                       "  A    R     ::/SUB/NEW.DAT",
                                       "  A          ::/SUB/MOVED.TXT",
                                       "  A          ::/PLACE.TXT",
                                       "  A   H      ::/CUT.BIN"};
  EXPECT_EQ(attribute_listing(), expected);

  // The FAT copies are equal, the dirty flag is clear and a FAT32 backup boot sector is as it was.
  const auto after = read_file(image_);
  platform::image::VolumeGeometry geometry;
  std::string problem;
  ASSERT_TRUE(platform::image::read_geometry(after, after.size(), geometry, problem)) << problem;
  const std::size_t fat_bytes = std::size_t{geometry.fat_sectors} * geometry.bytes_per_sector;
  const std::span<const std::uint8_t> bytes(after);
  const auto first_fat = bytes.subspan(geometry.reserved_sectors * geometry.bytes_per_sector);
  EXPECT_TRUE(
      std::ranges::equal(first_fat.first(fat_bytes), first_fat.subspan(fat_bytes, fat_bytes)));
  EXPECT_EQ(after[geometry.state_offset] & 1, 0);
  if (geometry.type == platform::image::FatType::kFat32) {
    const std::size_t backup = 6 * geometry.bytes_per_sector;
    const std::size_t length = 3 * geometry.bytes_per_sector;
    EXPECT_TRUE(std::ranges::equal(bytes.subspan(backup, length),
                                   std::span(backup_before).subspan(backup, length)));
  }
}

TEST_P(WriteTest, AFileOfManyClustersCrossesEveryFatSectorBoundary) {
  MountedFile mounted = mount_file(image_);
  ASSERT_NE(mounted.volume, nullptr);
  const auto& geometry = mounted.volume->geometry();
  // 1,200 clusters: past three FAT12 sectors of 512 bytes, where entries straddle two sectors.
  const std::size_t clusters = std::min<std::size_t>(1200, geometry.cluster_count - 10);
  const auto content = patterned_bytes(clusters * geometry.cluster_bytes() - 3, 10);
  ASSERT_TRUE(write_whole(*mounted.volume, kRootDirectory, "LARGE.BIN", content, 65536));
  std::vector<std::uint8_t> read_back;
  ASSERT_TRUE(read_whole(*mounted.volume, kRootDirectory, "LARGE.BIN", read_back));
  EXPECT_TRUE(read_back == content);
  ASSERT_TRUE(mounted.volume->flush());
  mounted = {};
  EXPECT_EQ(fsck_findings(image_), std::vector<std::string>{});
  EXPECT_TRUE(mtype("::/LARGE.BIN") == content);
}

// Records smaller than a sector, appended to two files at once so that their clusters alternate,
// read through a second handle before any commit, one of them overwritten behind its end.
TEST_P(WriteTest, RecordsAppendedToTwoFilesAtOnceAreReadBackAsWritten) {
  MountedFile mounted = mount_file(image_);
  ASSERT_NE(mounted.volume, nullptr);
  platform::image::FatVolume& volume = *mounted.volume;
  const std::size_t total = 3 * volume.geometry().cluster_bytes() + 1000;
  const auto first_content = patterned_bytes(total, 21);
  auto second_content = patterned_bytes(total, 22);
  FileId first = 0;
  FileId second = 0;
  ASSERT_TRUE(volume.create(kRootDirectory, "FIRST.DAT", 0, first));
  ASSERT_TRUE(volume.create(kRootDirectory, "SECOND.DAT", 0, second));
  constexpr std::size_t kRecord = 245;
  for (std::size_t at = 0; at < total; at += kRecord) {
    const std::size_t count = std::min(kRecord, total - at);
    ASSERT_TRUE(volume.write(first, std::span(first_content).subspan(at, count)));
    ASSERT_TRUE(volume.write(second, std::span(second_content).subspan(at, count)));
  }
  FileId reader = 0;
  ASSERT_TRUE(volume.open(kRootDirectory, "FIRST.DAT", false, reader));
  std::vector<std::uint8_t> read_back(total);
  std::size_t done = 0;
  ASSERT_TRUE(volume.read(reader, read_back, done));
  EXPECT_EQ(done, total);
  EXPECT_TRUE(read_back == first_content);
  const std::vector<std::uint8_t> patch(10, 0xEE);
  ASSERT_TRUE(volume.seek(second, 100));
  ASSERT_TRUE(volume.write(second, patch));
  std::copy(patch.begin(), patch.end(), second_content.begin() + 100);
  ASSERT_TRUE(volume.close(reader));
  ASSERT_TRUE(volume.close(first));
  ASSERT_TRUE(volume.close(second));
  ASSERT_TRUE(volume.flush());
  mounted = {};
  EXPECT_EQ(fsck_findings(image_), std::vector<std::string>{});
  EXPECT_TRUE(mtype("::/FIRST.DAT") == first_content);
  EXPECT_TRUE(mtype("::/SECOND.DAT") == second_content);
}

// A recording device that also counts the reads of sectors from `watched_from` on.
class ReadCountingDevice : public test_doubles::RecordingBlockDevice {
 public:
  using RecordingBlockDevice::RecordingBlockDevice;
  bool read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) override {
    reads_ += first >= watched_from ? 1u : 0u;
    return RecordingBlockDevice::read_sectors(first, bytes);
  }
  std::uint64_t watched_from = UINT64_MAX;  // none until the test says
  std::uint64_t reads() const { return reads_; }

 private:
  std::uint64_t reads_ = 0;
};

// Records smaller than a sector appended to a new file are gathered in the cache and reach the
// device in runs of sectors, not one write per sector, and the sectors they fill are never read
// first: they held nothing of the file.
TEST_P(WriteTest, SmallAppendsReachTheDeviceInRunsWithoutReadingTheirSectors) {
  test_doubles::MemoryBlockDevice memory(read_file(image_));
  ReadCountingDevice device(memory);
  std::string problem;
  auto volume = platform::image::FatVolume::mount(device, false, test_time, problem);
  ASSERT_NE(volume, nullptr) << problem;
  const auto& geometry = volume->geometry();
  const std::uint64_t data_byte = geometry.cluster_sector(2) * geometry.bytes_per_sector;
  FileId file = 0;
  ASSERT_TRUE(volume->create(kRootDirectory, "RECORDS.DAT", 0, file));
  device.clear();
  device.watched_from = data_byte / device.sector_size();
  const auto content = patterned_bytes(96 * 1024, 31);
  constexpr std::size_t kRecord = 245;
  for (std::size_t at = 0; at < content.size(); at += kRecord) {
    const std::size_t count = std::min(kRecord, content.size() - at);
    ASSERT_TRUE(volume->write(file, std::span(content).subspan(at, count)));
  }
  ASSERT_TRUE(volume->close(file));
  std::size_t data_writes = 0;
  for (const test_doubles::DeviceEvent& event : device.events()) {
    data_writes += !event.flush && event.first * device.sector_size() >= data_byte ? 1u : 0u;
  }
  const std::size_t runs = content.size() / SectorCache::kReadAheadBytes;
  EXPECT_LE(data_writes, runs + 2) << "the records' sectors were written one by one";
  EXPECT_EQ(device.reads(), 0u);
  ASSERT_TRUE(volume->flush());
  volume.reset();
  write_file(image_, memory.bytes());
  EXPECT_EQ(fsck_findings(image_), std::vector<std::string>{});
  EXPECT_TRUE(mtype("::/RECORDS.DAT") == content);
}

// Look-ups remember the names met in the directories used last; every change is seen by the
// next look-up, in the directory changed and in the others.
TEST_P(WriteTest, LookUpsSeeEveryChangeMadeSinceTheLastOne) {
  std::string directories_made = "::/SUB";
  for (int i = 0; i < 12; ++i) {  // more directories than look-ups remember
    directories_made += " ::/SUB/D" + std::to_string(i);
  }
  ASSERT_TRUE(mtools("mmd", image_, directories_made));
  std::string files_made;
  for (int i = 0; i < 40; ++i) {  // more slots than one sector or cluster holds
    const std::string file = scratch_.path("F" + std::to_string(i) + ".TXT");
    write_file(file, patterned_bytes(10, static_cast<std::uint32_t>(i)));
    files_made += shell_quoted(file) + " ";
  }
  ASSERT_TRUE(mtools("mcopy", image_, files_made + "::/SUB/"));
  MountedFile mounted = mount_file(image_);
  ASSERT_NE(mounted.volume, nullptr);
  auto& volume = *mounted.volume;
  EntryInfo entry;
  ASSERT_TRUE(volume.look_up(kRootDirectory, "SUB", entry));
  const DirectoryId sub = entry.directory;

  // Found late, then early, then missed; the slots stay those of the entries.
  ASSERT_TRUE(volume.look_up(sub, "F35.TXT", entry));
  const std::uint32_t late_slot = entry.slot;
  ASSERT_TRUE(volume.look_up(sub, "f2.txt", entry));
  EXPECT_LT(entry.slot, late_slot);
  EXPECT_FALSE(volume.look_up(sub, "NEW.TXT", entry));
  EXPECT_EQ(volume.last_error(), platform::kFileNotFound);
  ASSERT_TRUE(volume.look_up(sub, "F35.TXT", entry));
  EXPECT_EQ(entry.slot, late_slot);

  ASSERT_TRUE(write_whole(volume, sub, "NEW.TXT", patterned_bytes(700, 1), 700));
  ASSERT_TRUE(volume.look_up(sub, "NEW.TXT", entry));
  EXPECT_EQ(entry.size, 700U);
  ASSERT_TRUE(volume.remove(sub, "F2.TXT"));
  EXPECT_FALSE(volume.look_up(sub, "F2.TXT", entry));
  ASSERT_TRUE(volume.rename(sub, "F35.TXT", kRootDirectory, "MOVED.TXT"));
  EXPECT_FALSE(volume.look_up(sub, "F35.TXT", entry));
  ASSERT_TRUE(volume.look_up(kRootDirectory, "MOVED.TXT", entry));

  // Each subdirectory and its way back up, in turn, twice round.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(volume.look_up(sub, "D" + std::to_string(i), entry)) << i;
      const DirectoryId child = entry.directory;
      EXPECT_NE(child, sub) << i;
      ASSERT_TRUE(volume.look_up(child, "..", entry)) << i;
      EXPECT_EQ(entry.directory, sub) << i;
    }
  }
  ASSERT_TRUE(volume.flush());
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriteTest, ::testing::ValuesIn(image_kinds()),
                         [](const auto& kind) { return std::string(kind.param.label); });

}  // namespace
}  // namespace image_tests
