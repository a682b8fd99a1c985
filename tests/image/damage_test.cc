// Damaged structures give general failure (31) in bounded time: loops, links to free, reserved
// or out-of-range clusters, entries longer than their chains, directories that loop.
#include <gtest/gtest.h>

#include "platform/dos/little_endian.h"
#include "platform/image/boot_sector.h"
#include "tests/support/image_tools.h"

namespace image_tests {
namespace {

using platform::image::DirectoryId;
using platform::image::EntryInfo;
using platform::image::kRootDirectory;

// A FAT16 volume with DATA.BIN (6 clusters) and SUB in its root, changed byte by byte.
class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd");
    const std::string image = scratch_.path("disk.img");
    ASSERT_TRUE(make_image(image, {16, 512, 16384, "fat16"}));
    write_file(scratch_.path("data"), patterned_bytes(3000, 1));
    ASSERT_TRUE(mtools("mcopy", image, shell_quoted(scratch_.path("data")) + " ::/DATA.BIN"));
    ASSERT_TRUE(mtools("mmd", image, "::/SUB"));
    bytes_ = read_file(image);
    std::string problem;
    ASSERT_TRUE(platform::image::read_geometry(bytes_, bytes_.size(), geometry_, problem));
  }

  // Root entries are 32 bytes each and the root of a FAT16 volume lies at a fixed place. SetUp
  // copies DATA.BIN before it makes SUB, so slot 0 is DATA.BIN and slot 1 is SUB.
  std::size_t slot_offset(std::size_t slot) const {
    return geometry_.root_first_sector * geometry_.bytes_per_sector + slot * 32;
  }
  std::uint16_t first_cluster(std::size_t slot) const {
    return platform::read_u16(bytes_, slot_offset(slot) + 26);
  }
  // The value goes into each copy of the FAT, so the damage shows whichever copy the volume reads.
  // Two bytes per cluster fit FAT16; another FAT width would need another offset.
  void set_fat(std::uint32_t cluster, std::uint16_t value) {
    for (std::uint32_t copy = 0; copy < geometry_.fat_count; ++copy) {
      platform::write_u16(
          bytes_,
          (geometry_.reserved_sectors + copy * geometry_.fat_sectors) * geometry_.bytes_per_sector +
              cluster * 2,
          value);
    }
  }

  ScratchFolder scratch_;
  std::vector<std::uint8_t> bytes_;
  platform::image::VolumeGeometry geometry_;
};

// DATA.BIN's 3000 bytes take six 512-byte clusters, so changes at first + 1 and first + 2 lie
// inside the chain. The loop runs first, first + 1, first + 2, first again: a reader that counted
// clusters by size alone would get its six and return wrong content.
TEST_F(DamageTest, ADamagedChainIsAGeneralFailure) {
  const std::uint16_t first = first_cluster(0);
  const auto max = static_cast<std::uint16_t>(geometry_.max_cluster());
  const struct {
    const char* damage;
    std::uint32_t cluster;  // whose entry is changed (0: the directory entry instead)
    std::uint16_t value;
    // The chain that ends early is still well formed, so it can be freed. Reading it fails because
    // three clusters hold 1536 of the 3000 bytes.
    bool cut_fails = true;  // cutting the file walks the chain to free it
  } cases[] = {
      {"a loop", first + 2u, first},
      {"a link to a free cluster", first + 1u, 0},
      {"a link to cluster 1", first + 1u, 1},
      {"a link past the end of the volume", first + 1u, static_cast<std::uint16_t>(max + 1)},
      {"a bad-cluster mark", first + 1u, 0xFFF7},
      {"a chain shorter than the size", first + 2u, 0xFFFF, false},
      {"an entry starting at cluster 1", 0, 1},
  };
  for (const auto& c : cases) {
    // Each case starts from the undamaged image, which is put back at the end of the loop body.
    const auto saved = bytes_;
    if (c.cluster == 0) {
      platform::write_u16(bytes_, slot_offset(0) + 26, c.value);
    } else {
      set_fat(c.cluster, c.value);
    }
    // The mount itself must succeed: the damage has to be found when the chain is walked.
    MountedImage mounted = mount_memory(bytes_);
    ASSERT_NE(mounted.volume, nullptr);
    std::vector<std::uint8_t> content;
    EXPECT_FALSE(read_whole(*mounted.volume, kRootDirectory, "DATA.BIN", content)) << c.damage;
    EXPECT_EQ(mounted.volume->last_error(), platform::kGeneralFailure) << c.damage;
    platform::image::FileId file = 0;
    // Creating over an existing name cuts that file to nothing, which is how this call comes to
    // walk the damaged chain.
    EXPECT_EQ(mounted.volume->create(kRootDirectory, "DATA.BIN", 0, file), !c.cut_fails)
        << c.damage;
    if (c.cut_fails) {
      EXPECT_EQ(mounted.volume->last_error(), platform::kGeneralFailure) << c.damage;
    }
    bytes_ = saved;
  }
}

TEST_F(DamageTest, ADirectoryThatLoopsIsAGeneralFailure) {
  // SUB's one cluster now links to itself.
  set_fat(first_cluster(1), first_cluster(1));
  MountedImage mounted = mount_memory(bytes_);
  ASSERT_NE(mounted.volume, nullptr);
  EntryInfo entry;
  ASSERT_TRUE(mounted.volume->look_up(kRootDirectory, "SUB", entry));
  std::uint32_t cursor = 0;
  // The failure comes on the first call, although the cluster still holds entries. The lookup
  // before it reads just the root and succeeds.
  EXPECT_FALSE(mounted.volume->next_entry(entry.directory, cursor, entry));
  EXPECT_EQ(mounted.volume->last_error(), platform::kGeneralFailure);
  DirectoryId sub = 0;
  const std::vector<std::string> path{"SUB", "X"};
  EXPECT_FALSE(mounted.volume->find_directory(path, sub));
  EXPECT_EQ(mounted.volume->last_error(), platform::kGeneralFailure);
}

TEST_F(DamageTest, ADirectoryWithoutAnEndMarkEndsWithItsChain) {
  // Fill the subdirectory's one cluster with entries, no end mark among them.
  const std::size_t cluster_at =
      geometry_.cluster_sector(first_cluster(1)) * geometry_.bytes_per_sector;
  // Slots 0 and 1 keep the "." and ".." entries. A 512-byte cluster has 16 slots, so 14 are
  // filled.
  for (std::size_t slot = 2; slot < geometry_.cluster_bytes() / 32; ++slot) {
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(slot_offset(0)), 32,
                bytes_.begin() + static_cast<std::ptrdiff_t>(cluster_at + slot * 32));
    // The size 3000 is 0x0BB8 and fits in bytes 28 and 29, so clearing these two makes the whole
    // four-byte size zero.
    bytes_[cluster_at + slot * 32 + 26] = 0;  // no clusters: an empty file
    bytes_[cluster_at + slot * 32 + 27] = 0;
    bytes_[cluster_at + slot * 32 + 28] = 0;
    bytes_[cluster_at + slot * 32 + 29] = 0;
  }
  MountedImage mounted = mount_memory(bytes_);
  ASSERT_NE(mounted.volume, nullptr);
  EntryInfo entry;
  ASSERT_TRUE(mounted.volume->look_up(kRootDirectory, "SUB", entry));
  const DirectoryId sub = entry.directory;
  std::uint32_t cursor = 0;
  int entries = 0;
  while (mounted.volume->next_entry(sub, cursor, entry)) {
    ++entries;
  }
  // The loop ends on any failure, so the error tells a normal end from damage. The count of 16
  // includes "." and "..".
  EXPECT_EQ(mounted.volume->last_error(), platform::kNoMoreFiles);
  EXPECT_EQ(entries, static_cast<int>(geometry_.cluster_bytes() / 32));
}

}  // namespace
}  // namespace image_tests
