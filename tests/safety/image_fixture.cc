#include "tests/safety/image_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "platform/image/fat_volume.h"
#include "platform/image/image_drive.h"
#include "tests/support/drive_backend.h"
#include "tests/support/image_tools.h"

namespace safety {

namespace {

using platform::image::BlockDevice;
using platform::image::DirectoryId;
using platform::image::EntryInfo;
using platform::image::FatVolume;

constexpr std::uint8_t kDirectoryBit = 0x10;
constexpr int kBareVolume = 0;

// A drive does not own the device a test hands it.
std::shared_ptr<BlockDevice> borrowed(BlockDevice& device) {
  return {std::shared_ptr<BlockDevice>(), &device};
}

std::unique_ptr<platform::Drive> image_drive(BlockDevice& device, const std::string& name) {
  std::string problem;
  auto drive = platform::ImageDrive::mount(borrowed(device), kBareVolume, false, name, problem,
                                           image_tests::test_time);
  if (drive == nullptr) {
    throw std::runtime_error("image drive does not mount: " + problem);
  }
  return drive;
}

// "VP/SUB" as DOS names it below the root: "VP\SUB".
std::string dos_directory(std::string host) {
  std::replace(host.begin(), host.end(), '/', '\\');
  return host;
}

bool read_directory(FatVolume& volume, DirectoryId directory, const std::string& prefix,
                    DriveFiles& files, std::string& problem) {
  std::uint32_t cursor = 0;
  EntryInfo entry;
  while (volume.next_entry(directory, cursor, entry)) {
    const std::string path = prefix + entry.name;
    if ((entry.attributes & kDirectoryBit) != 0) {
      if (entry.name != "." && entry.name != ".." &&
          !read_directory(volume, entry.directory, path + "/", files, problem)) {
        return false;
      }
      continue;
    }
    std::vector<std::uint8_t> content;
    if (!image_tests::read_whole(volume, directory, entry.name, content)) {
      problem = path + " cannot be read (DOS error " + std::to_string(volume.last_error()) + ")";
      return false;
    }
    files.emplace(path, Bytes(content.begin(), content.end()));
  }
  if (volume.last_error() != platform::kNoMoreFiles) {
    problem = "directory /" + prefix + " cannot be read (DOS error " +
              std::to_string(volume.last_error()) + ")";
    return false;
  }
  return true;
}

bool pack_folder(const TempDrive& drive, const std::string& folder, int fat_bits, bool diskette,
                 std::vector<std::uint8_t>& image) {
  image_tests::ScratchFolder scratch;
  const std::string path = scratch.path("packed.img");
  if (!test_support::pack_into_image(drive.host_path(folder), path, fat_bits, diskette)) {
    return false;
  }
  image = image_tests::read_file(path);
  return true;
}

}  // namespace

bool pack_fixture(const Sweep& sweep, int fat_bits, PackedFixture& packed) {
  TempDrive drive;
  sweep.build(drive);
  return pack_folder(drive, "", fat_bits, false, packed.drive_c) &&
         (sweep.diskette.empty() || pack_folder(drive, sweep.diskette, 12, true, packed.drive_a));
}

DosOnImages::DosOnImages(const Sweep& sweep, const PackedFixture& packed, BlockDevice& device) {
  platform::DriveSetup setup;
  setup.drives[2] = {true, image_drive(device, "drive C: image"),
                     dos_directory(sweep.current_directory)};
  if (!packed.drive_a.empty()) {
    diskette_ = std::make_unique<test_doubles::MemoryBlockDevice>(packed.drive_a);
    setup.drives[0] = {true, image_drive(*diskette_, "drive A: image"), ""};
  }
  setup.current_drive = 2;
  dos_ = std::make_unique<platform::Dos>(std::move(setup));
}

DosOnImages::~DosOnImages() = default;

bool image_files(BlockDevice& device, DriveFiles& files, std::string& problem) {
  auto volume = FatVolume::mount(device, true, image_tests::test_time, problem);
  return volume != nullptr &&
         read_directory(*volume, platform::image::kRootDirectory, "", files, problem);
}

std::string fsck_problems(const std::string& path, bool after_crash) {
  std::vector<std::string> findings = image_tests::fsck_findings(path);
  if (after_crash) {
    findings = image_tests::findings_beyond_crash(findings);
  }
  std::string line;
  for (const std::string& finding : findings) {
    line += " fsck.fat: " + finding + ";";
  }
  return line;
}

}  // namespace safety
