// Disk images for the FAT engine's tests, made and checked by the real tools: mkfs.fat and
// fsck.fat (dosfstools), mcopy, mmd, mattrib, mtype and mdir (mtools), sfdisk (fdisk).
// Tests that need a tool skip with a message when it is missing.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/image/fat_volume.h"
#include "platform/linux/image_file_device.h"
#include "testing/image/memory_block_device.h"
#include "testing/image/overlay_block_device.h"

namespace image_tests {

// Whether every named tool is on PATH.
bool have_tools(const std::vector<std::string>& tools);
#define REQUIRE_TOOLS(...)                                          \
  do {                                                              \
    if (!::image_tests::have_tools({__VA_ARGS__})) {                \
      GTEST_SKIP() << "needs dosfstools, mtools and fdisk on PATH"; \
    }                                                               \
  } while (false)

// Runs a shell command; its standard output (and standard error) and exit status.
std::string run(const std::string& command, int* status = nullptr);
// `text` quoted for the shell.
std::string shell_quoted(const std::string& text);

// A folder of its own under TMPDIR, removed with its contents at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  std::string path(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

struct ImageKind {
  int fat_bits;
  std::uint32_t sector_size;
  std::uint32_t kilobytes;
  const char* label;  // for test names
};
inline void PrintTo(const ImageKind& kind, std::ostream* out) {
  *out << kind.label;
}
// The kinds every read and write test runs over: FAT12, FAT16 and FAT32 at 512 and 4096
// bytes per sector, each with one sector per cluster where the type allows it.
std::vector<ImageKind> image_kinds();

// mkfs.fat with the kind's type and sector size; true when it succeeded.
bool make_image(const std::string& path, const ImageKind& kind, const std::string& extra = "");
// A disk of `size` (as truncate takes it) partitioned by sfdisk from `layout` (its script).
bool make_partitioned_disk(const std::string& path, const std::string& size,
                           const std::string& layout);
// mkfs.fat of a partition of such a disk, from its first 512-byte unit `start`.
bool format_partition(const std::string& path, unsigned start, unsigned kilobytes, int fat_bits);
// An mtools command ("mcopy", "mmd", ...) on the image: `arguments` name its files as ::/PATH.
bool mtools(const std::string& tool, const std::string& image, const std::string& arguments,
            std::string* output = nullptr);

std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> patterned_bytes(std::size_t count, std::uint32_t seed);

// What fsck.fat -n says beyond its version and summary lines (empty: nothing to report).
std::vector<std::string> fsck_findings(const std::string& path);
// The findings a crash may leave (lost clusters, FAT copies that differ, the dirty flag and
// what comes with it, FSInfo's free count unknown, a chain longer than its entry's size; never
// an entry longer than its chain): those left after the allowed ones are taken out.
std::vector<std::string> findings_beyond_crash(const std::vector<std::string>& findings);

// An image file on disk that shows one state of an image after another for fsck.fat: a whole
// image, or the first image (the base) with the sectors an overlay device wrote over it. Only
// what differs from the state shown before is written.
class StateFile {
 public:
  StateFile(const std::string& path, const std::vector<std::uint8_t>& base);
  void show(const std::vector<std::uint8_t>& image);
  // The same when `image` can differ from the image shown before only in these 512-byte units.
  void show(const std::vector<std::uint8_t>& image, std::span<const std::uint64_t> units);
  // The base with the sectors `overlay` wrote.
  void show(const test_doubles::OverlayBlockDevice& overlay);
  const std::string& path() const { return path_; }

 private:
  // Writes `count` bytes at `at` where they differ from what is shown.
  void update(std::fstream& file, std::size_t at, const std::uint8_t* bytes, std::size_t count);

  std::string path_;
  std::vector<std::uint8_t> base_;
  std::vector<std::uint8_t> shown_;
  std::set<std::uint64_t> overlaid_;  // sectors of the last overlay shown, by its sector size
};

// A mounted volume over a memory device of a whole image file.
struct MountedImage {
  std::unique_ptr<test_doubles::MemoryBlockDevice> device;
  std::unique_ptr<platform::image::FatVolume> volume;
};
MountedImage mount_memory(std::vector<std::uint8_t> bytes, bool write_protected = false);
// A mounted volume over the image file itself (bare volume).
struct MountedFile {
  std::unique_ptr<platform::ImageFileDevice> device;
  std::unique_ptr<platform::image::FatVolume> volume;
};
MountedFile mount_file(const std::string& path);
// A fixed clock, so dates in tests are known.
platform::image::LocalTime test_time();

// Whole file content through the volume; false when it cannot be read.
bool read_whole(platform::image::FatVolume& volume, platform::image::DirectoryId directory,
                const std::string& name, std::vector<std::uint8_t>& content);
// Creates (or cuts) a file and writes `content` in pieces of `piece` bytes, then closes it.
bool write_whole(platform::image::FatVolume& volume, platform::image::DirectoryId directory,
                 const std::string& name, const std::vector<std::uint8_t>& content,
                 std::size_t piece = 4096);

}  // namespace image_tests
