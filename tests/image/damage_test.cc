// Damaged volumes as DOS meets them: a search lists every entry whatever its chain, only using a
// damaged entry fails (general failure, in bounded time), freeing a chain never goes past what
// the entry's size covers, and a directory whose chain is damaged lists what it can and then
// ends with general failure. Images are made by mkfs.fat and mtools, damaged byte by byte, and
// what must stay is read back with mtools.
#include <gtest/gtest.h>

#include "platform/dos/little_endian.h"
#include "platform/image/boot_sector.h"
#include "tests/support/image_tools.h"

namespace image_tests {
namespace {

using platform::image::DirectoryId;
using platform::image::EntryInfo;
using platform::image::FatVolume;
using platform::image::FileId;
using platform::image::kRootDirectory;

constexpr std::uint16_t kEndOfChain = 0xFFFF;

// A FAT16 volume (one 512-byte sector per cluster) whose root holds DATA.BIN (6 clusters),
// SUB (20 files, so two clusters of slots) and OTHER.BIN (4 clusters), in that order on the
// volume too; damaged by the test, then mounted from memory.
class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd");
    image_ = scratch_.path("disk.img");
    ASSERT_TRUE(make_image(image_, {16, 512, 16384, "fat16"}));
    write_file(scratch_.path("data"), data_);
    write_file(scratch_.path("other"), other_);
    ASSERT_TRUE(mtools("mcopy", image_, shell_quoted(scratch_.path("data")) + " ::/DATA.BIN"));
    ASSERT_TRUE(mtools("mmd", image_, "::/SUB"));
    std::string files;
    for (int i = 0; i < 20; ++i) {
      files += " " + shell_quoted(scratch_.path("f" + std::to_string(i)));
      write_file(scratch_.path("f" + std::to_string(i)), {});
    }
    ASSERT_TRUE(mtools("mcopy", image_, files + " ::/SUB/"));
    ASSERT_TRUE(mtools("mcopy", image_, shell_quoted(scratch_.path("other")) + " ::/OTHER.BIN"));
    bytes_ = read_file(image_);
    std::string problem;
    ASSERT_TRUE(platform::image::read_geometry(bytes_, bytes_.size(), geometry_, problem));
    ASSERT_EQ(geometry_.cluster_bytes(), 512u);
  }

  std::size_t slot_offset(std::size_t slot) const {
    return geometry_.root_first_sector * geometry_.bytes_per_sector + slot * 32;
  }
  std::uint16_t first_cluster(std::size_t slot) const {
    return platform::read_u16(bytes_, slot_offset(slot) + 26);
  }
  void set_first_cluster(std::size_t slot, std::uint16_t cluster) {
    platform::write_u16(bytes_, slot_offset(slot) + 26, cluster);
  }
  void set_size(std::size_t slot, std::uint32_t size) {
    platform::write_u32(bytes_, slot_offset(slot) + 28, size);
  }
  std::size_t fat_offset(std::uint32_t copy, std::uint32_t cluster) const {
    return (geometry_.reserved_sectors + copy * geometry_.fat_sectors) *
               geometry_.bytes_per_sector +
           cluster * 2;
  }
  std::uint16_t fat(std::uint32_t cluster) const {
    return platform::read_u16(bytes_, fat_offset(0, cluster));
  }
  void set_fat(std::uint32_t cluster, std::uint16_t value) {
    for (std::uint32_t copy = 0; copy < geometry_.fat_count; ++copy) {
      platform::write_u16(bytes_, fat_offset(copy, cluster), value);
    }
  }
  std::uint16_t past_the_end() const {
    return static_cast<std::uint16_t>(geometry_.max_cluster() + 1);
  }

  // The volume's bytes after `change`, written back to the image file for mtools.
  template <typename Change>
  void run_on_volume(Change change) {
    MountedImage mounted = mount_memory(bytes_);
    ASSERT_NE(mounted.volume, nullptr);
    change(*mounted.volume);
    ASSERT_TRUE(mounted.volume->flush());
    write_file(image_, mounted.device->bytes());
  }
  // A file as mtools reads it from the image file; empty when it cannot.
  std::vector<std::uint8_t> read_back(const std::string& path) {
    const std::string copy = scratch_.path("read-back");
    std::remove(copy.c_str());
    if (!mtools("mcopy", image_, "-n ::/" + path + " " + shell_quoted(copy))) {
      return {};
    }
    return read_file(copy);
  }

  // The names a search of `directory` lists and the code that ends it.
  std::vector<std::string> list(FatVolume& volume, DirectoryId directory,
                                platform::DosError& ended) {
    std::vector<std::string> names;
    std::uint32_t cursor = 0;
    EntryInfo entry;
    while (volume.next_entry(directory, cursor, entry)) {
      names.push_back(entry.name);
    }
    ended = volume.last_error();
    return names;
  }

  ScratchFolder scratch_;
  std::string image_;
  std::vector<std::uint8_t> data_ = patterned_bytes(3000, 1);
  std::vector<std::uint8_t> other_ = patterned_bytes(2000, 2);
  std::vector<std::uint8_t> bytes_;
  platform::image::VolumeGeometry geometry_;
};

TEST_F(DamageTest, ADamagedEntryIsListedAndOnlyUsingItFails) {
  const std::uint16_t first = first_cluster(0);
  const struct {
    const char* damage;
    std::uint32_t cluster;  // whose FAT entry is changed (0: the entry's start instead)
    std::uint16_t value;
  } cases[] = {
      {"a loop", first + 2u, first},
      {"a link to a free cluster", first + 1u, 0},
      {"a link to cluster 1", first + 1u, 1},
      {"a link past the end of the volume", first + 1u, past_the_end()},
      {"a bad-cluster mark", first + 1u, 0xFFF7},
      {"a chain shorter than the size", first + 2u, kEndOfChain},
      {"start cluster 0", 0, 0},
      {"start cluster 1", 0, 1},
      {"a start past the end of the volume", 0, past_the_end()},
  };
  const auto clean = bytes_;
  for (const auto& c : cases) {
    bytes_ = clean;
    if (c.cluster == 0) {
      set_first_cluster(0, c.value);
    } else {
      set_fat(c.cluster, c.value);
    }
    MountedImage mounted = mount_memory(bytes_);
    ASSERT_NE(mounted.volume, nullptr);
    FatVolume& volume = *mounted.volume;
    platform::DosError ended = platform::kNoError;
    EXPECT_EQ(list(volume, kRootDirectory, ended),
              (std::vector<std::string>{"DATA.BIN", "SUB", "OTHER.BIN"}))
        << c.damage;
    EXPECT_EQ(ended, platform::kNoMoreFiles) << c.damage;
    std::vector<std::uint8_t> content;
    EXPECT_FALSE(read_whole(volume, kRootDirectory, "DATA.BIN", content)) << c.damage;
    EXPECT_EQ(volume.last_error(), platform::kGeneralFailure) << c.damage;
    EXPECT_TRUE(read_whole(volume, kRootDirectory, "OTHER.BIN", content)) << c.damage;
    EXPECT_TRUE(content == other_) << c.damage;
    // Cutting the damaged file frees what its chain holds of it and fails nothing.
    FileId file = 0;
    ASSERT_TRUE(volume.create(kRootDirectory, "DATA.BIN", 0, file)) << c.damage;
    ASSERT_TRUE(volume.write(file, data_)) << c.damage;
    ASSERT_TRUE(volume.close(file)) << c.damage;
    ASSERT_TRUE(volume.flush());
    write_file(image_, mounted.device->bytes());
    EXPECT_TRUE(read_back("DATA.BIN") == data_) << c.damage;
    EXPECT_TRUE(read_back("OTHER.BIN") == other_) << c.damage;
  }
}

// DATA.BIN's chain runs on past its size into OTHER.BIN's (as fsck.fat reports a cross-link):
// whatever is done to DATA.BIN, OTHER.BIN keeps its clusters and its bytes.
TEST_F(DamageTest, AChainRunningIntoAnotherFilesNeverFreesOrWritesThatFile) {
  const std::uint16_t data_first = first_cluster(0);
  const std::uint16_t other_first = first_cluster(2);
  const std::vector<std::uint8_t> replacement = patterned_bytes(5000, 3);
  const struct {
    const char* operation;
    void (*run)(FatVolume&, const std::vector<std::uint8_t>&);
  } cases[] = {
      {"remove",
       [](FatVolume& volume, const std::vector<std::uint8_t>&) {
         EXPECT_TRUE(volume.remove(kRootDirectory, "DATA.BIN"));
       }},
      {"cut and rewrite",
       [](FatVolume& volume, const std::vector<std::uint8_t>& bytes) {
         EXPECT_TRUE(write_whole(volume, kRootDirectory, "DATA.BIN", bytes));
       }},
      {"replace",
       [](FatVolume& volume, const std::vector<std::uint8_t>& bytes) {
         EXPECT_TRUE(write_whole(volume, kRootDirectory, "NEW.TMP", bytes));
         EXPECT_TRUE(volume.rename(kRootDirectory, "NEW.TMP", kRootDirectory, "DATA.BIN"));
       }},
      {"append",
       [](FatVolume& volume, const std::vector<std::uint8_t>& bytes) {
         FileId file = 0;
         ASSERT_TRUE(volume.open(kRootDirectory, "DATA.BIN", true, file));
         EXPECT_TRUE(volume.seek(file, 3000));
         EXPECT_TRUE(volume.write(file, bytes));
         EXPECT_TRUE(volume.close(file));
       }},
      {"cut short",
       [](FatVolume& volume, const std::vector<std::uint8_t>&) {
         FileId file = 0;
         ASSERT_TRUE(volume.open(kRootDirectory, "DATA.BIN", true, file));
         EXPECT_TRUE(volume.seek(file, 1000));
         EXPECT_TRUE(volume.cut(file));
         EXPECT_TRUE(volume.close(file));
       }},
  };
  const auto clean = bytes_;
  for (const auto& c : cases) {
    bytes_ = clean;
    set_fat(data_first + 5u, other_first);
    run_on_volume([&](FatVolume& volume) { c.run(volume, replacement); });
    bytes_ = read_file(image_);
    EXPECT_TRUE(read_back("OTHER.BIN") == other_) << c.operation;
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_NE(fat(other_first + i), 0) << c.operation << ": OTHER.BIN's cluster " << i;
    }
  }
}

TEST_F(DamageTest, AnEntryLargerThanItsChainFreesOnlyItsChain) {
  set_size(0, 100000);  // 196 clusters; the chain has 6, and SUB's and OTHER.BIN's follow them
  run_on_volume([](FatVolume& volume) { EXPECT_TRUE(volume.remove(kRootDirectory, "DATA.BIN")); });
  EXPECT_TRUE(read_back("OTHER.BIN") == other_);
  EXPECT_EQ(fsck_findings(image_), std::vector<std::string>{});
}

TEST_F(DamageTest, ADirectoryWithADamagedChainListsWhatItCanThenFails) {
  const std::uint16_t sub = first_cluster(1);
  // SUB's two clusters: ".", ".." and 14 files in the first, 6 files in the second.
  ASSERT_EQ(fat(sub), sub + 1);
  const struct {
    const char* damage;
    std::uint16_t link;  // what SUB's first cluster links to
    std::size_t listed;
  } cases[] = {
      {"a link to a free cluster", 0, 16},
      {"a link to cluster 1", 1, 16},
      {"a link past the end of the volume", past_the_end(), 16},
      {"a bad-cluster mark", 0xFFF7, 16},
      {"a loop back to the start", sub, 16},
      {"a loop after the second cluster", static_cast<std::uint16_t>(sub + 1), 22},
  };
  const auto clean = bytes_;
  for (const auto& c : cases) {
    bytes_ = clean;
    if (c.listed == 22) {
      set_fat(sub + 1u, sub);  // the second cluster links back to the first
    } else {
      set_fat(sub, c.link);
    }
    MountedImage mounted = mount_memory(bytes_);
    ASSERT_NE(mounted.volume, nullptr);
    FatVolume& volume = *mounted.volume;
    platform::DosError ended = platform::kNoError;
    EXPECT_EQ(list(volume, sub, ended).size(), c.listed) << c.damage;
    EXPECT_EQ(ended, platform::kGeneralFailure) << c.damage;
    FileId file = 0;
    EXPECT_FALSE(volume.create(sub, "NEW.TXT", 0, file)) << c.damage;
    EXPECT_EQ(volume.last_error(), platform::kGeneralFailure) << c.damage;
    EXPECT_EQ(list(volume, kRootDirectory, ended).size(), 3u) << c.damage;
    EXPECT_EQ(ended, platform::kNoMoreFiles) << c.damage;
  }
}

TEST_F(DamageTest, ASubdirectoryWhoseStartIsNoClusterCannotBeSearched) {
  for (const std::uint16_t start : {std::uint16_t{0}, std::uint16_t{1}, past_the_end()}) {
    set_first_cluster(1, start);
    MountedImage mounted = mount_memory(bytes_);
    ASSERT_NE(mounted.volume, nullptr);
    EntryInfo entry;
    ASSERT_TRUE(mounted.volume->look_up(kRootDirectory, "SUB", entry)) << start;
    EXPECT_EQ(entry.directory, platform::image::kDamagedDirectory) << start;
    platform::DosError ended = platform::kNoError;
    EXPECT_EQ(list(*mounted.volume, entry.directory, ended), std::vector<std::string>{}) << start;
    EXPECT_EQ(ended, platform::kGeneralFailure) << start;
  }
}

TEST_F(DamageTest, ADirectoryWithoutAnEndMarkEndsWithItsChain) {
  // Fill the subdirectory's second cluster with entries, no end mark among them.
  const std::uint16_t sub = first_cluster(1);
  const std::size_t second = geometry_.cluster_sector(sub + 1u) * geometry_.bytes_per_sector;
  for (std::size_t slot = 6; slot < geometry_.cluster_bytes() / 32; ++slot) {
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(second), 32,
                bytes_.begin() + static_cast<std::ptrdiff_t>(second + slot * 32));
  }
  MountedImage mounted = mount_memory(bytes_);
  ASSERT_NE(mounted.volume, nullptr);
  platform::DosError ended = platform::kNoError;
  EXPECT_EQ(list(*mounted.volume, sub, ended).size(), 2 * geometry_.cluster_bytes() / 32);
  EXPECT_EQ(ended, platform::kNoMoreFiles);
}

}  // namespace
}  // namespace image_tests
