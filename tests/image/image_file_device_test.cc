// The image file as a block device: write protection (as root too) and the whole-file lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/linux/image_file_device.h"
#include "tests/support/image_tools.h"

namespace image_tests {
namespace {

using platform::ImageFileDevice;

TEST(ImageFileDeviceTest, AnImageWithoutItsOwnersWriteBitIsWriteProtectedAndSharedLocked) {
  ScratchFolder scratch;
  const std::string path = scratch.path("disk.img");
  // 4096 bytes make eight sectors of 512, numbered 0 to 7, so reading sector 7 works and sector 8
  // is past the end.
  write_file(path, std::vector<std::uint8_t>(4096, 0xAB));
  // Root may write to a file of mode 0444, so a plain attempt to open it for writing would not
  // show the protection.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  std::string problem;
  auto first = ImageFileDevice::open(path, problem);
  ASSERT_NE(first, nullptr) << problem;
  EXPECT_TRUE(first->write_protected());
  EXPECT_EQ(first->sector_count(), 8u);
  std::vector<std::uint8_t> sector(512, 0);
  EXPECT_FALSE(first->write_sectors(0, sector));
  ASSERT_TRUE(first->read_sectors(7, sector));
  EXPECT_EQ(sector, std::vector<std::uint8_t>(512, 0xAB));
  EXPECT_FALSE(first->read_sectors(8, sector));
  auto second = ImageFileDevice::open(path, problem);  // shared locks go together
  EXPECT_NE(second, nullptr) << problem;
}

TEST(ImageFileDeviceTest, AWritableImageIsLockedForOneOpenAtATime) {
  ScratchFolder scratch;
  const std::string path = scratch.path("disk.img");
  write_file(path, std::vector<std::uint8_t>(1024, 0));
  std::string problem;
  auto first = ImageFileDevice::open(path, problem);
  ASSERT_NE(first, nullptr) << problem;
  EXPECT_FALSE(first->write_protected());
  std::vector<std::uint8_t> sector(512, 0x5A);
  ASSERT_TRUE(first->write_sectors(1, sector));
  ASSERT_TRUE(first->flush());
  // The second open fails within the same process too, so the lock belongs to the open file and
  // not to the process.
  EXPECT_EQ(ImageFileDevice::open(path, problem), nullptr);
  EXPECT_EQ(problem, "in use by another process");
  // Destroying the device gives up the lock, and the next open succeeds.
  first.reset();
  EXPECT_NE(ImageFileDevice::open(path, problem), nullptr) << problem;
  // Byte 600 lies in sector 1, which spans bytes 512 to 1023.
  EXPECT_EQ(read_file(path)[600], 0x5A);
}

TEST(ImageFileDeviceTest, ADirectoryIsNoImage) {
  ScratchFolder scratch;
  std::string problem;
  EXPECT_EQ(ImageFileDevice::open(scratch.path(""), problem), nullptr);
  EXPECT_EQ(problem, "no image file or block device");
}

}  // namespace
}  // namespace image_tests
