// Image drives as set-up makes them from the environment: bare volumes and partitions, a
// folder drive beside an image, one lock per image file, write protection, and the one-line
// errors of an image that cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "platform/image/volume_fault.h"
#include "platform/linux/image_file_device.h"
#include "platform/linux/posix_host_fs.h"
#include "platform/start/host_setup.h"
#include "tests/support/image_tools.h"
#include "tests/support/temp_drive.h"

namespace image_tests {
namespace {

using platform::Dos;
using platform::Environment;
using platform::FileHandle;

// Primary 1 FAT16, primary 2 Linux, primary 3 extended with logical 5 (FAT12).
constexpr const char* kLayout =
    "label: dos\n"
    "start=2048, size=20480, type=6\n"
    "start=22528, size=4096, type=83\n"
    "start=26624, size=12288, type=f\n"
    "start=28672, size=8192, type=1\n";

struct SetUpHost {
  platform::PosixHostFs fs;
  std::unique_ptr<Dos> dos;
  std::string error;
  SetUpHost(const Environment& environment, const std::string& working_directory) {
    dos = platform::set_up_host(fs, environment, working_directory, error);
  }
};

std::string read_all(Dos& dos, const std::string& path) {
  FileHandle handle = -1;
  if (!dos.open(path, platform::Access::kRead, platform::Share::kDenyNone, handle)) {
    return "(open failed: " + std::to_string(dos.last_error()) + ")";
  }
  std::string content(4096, '\0');
  std::size_t got = 0;
  const bool read = dos.read(handle, content.data(), content.size(), got);
  dos.close(handle);
  return read ? content.substr(0, got) : "(read failed)";
}

class ImageSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TOOLS("mkfs.fat", "mcopy", "sfdisk", "fsck.fat", "mtype"); }

  // A diskette image holding A.TXT.
  std::string diskette() {
    const std::string path = scratch_.path("floppy.img");
    EXPECT_TRUE(make_image(path, {12, 512, 1440, ""}));
    put(path, "A.TXT", "on the diskette");
    return path;
  }

  // The disk of kLayout, partitions 1 and 5 formatted, each holding its own P.TXT.
  std::string partitioned_disk() {
    const std::string path = scratch_.path("disk.img");
    EXPECT_TRUE(make_partitioned_disk(path, "20M", kLayout));
    for (const auto& [start, kilobytes, bits, text] :
         {std::tuple{2048u, 10240u, 16, "partition 1"},
          std::tuple{28672u, 4096u, 12, "logical 5"}}) {
      EXPECT_TRUE(format_partition(path, start, kilobytes, bits));
      put(path + "@@" + std::to_string(start * 512ull), "P.TXT", text);
    }
    return path;
  }

  void put(const std::string& image, const std::string& name, const std::string& text) {
    const std::string source = scratch_.path("content");
    write_file(source, std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_TRUE(mtools("mcopy", image, shell_quoted(source) + " ::/" + name));
  }

  ScratchFolder scratch_;
  test_support::TempDrive folder_;
};

// vermark's layout: the system on a folder C:, the version file on an image A:.
TEST_F(ImageSetupTest, AFolderDriveBesideAnImageDrive) {
  const std::string floppy = diskette();
  folder_.write_file("C.TXT", "on the folder");
  SetUpHost host({{"DOS_DRIVE_A", floppy}, {"DOS_DRIVE_C", folder_.root()}}, folder_.root());
  ASSERT_NE(host.dos, nullptr) << host.error;
  EXPECT_EQ(host.dos->full_current_directory(), "C:\\");
  EXPECT_EQ(read_all(*host.dos, "a:\\a.txt"), "on the diskette");
  EXPECT_EQ(read_all(*host.dos, "C.TXT"), "on the folder");
}

TEST_F(ImageSetupTest, DosCurrentDriveMakesAnImageDriveCurrent) {
  const std::string floppy = diskette();
  ASSERT_TRUE(mtools("mmd", floppy, "::/WORK"));
  SetUpHost host({{"DOS_DRIVE_A", floppy}, {"DOS_CURRENT_DRIVE", "a:"}, {"DOS_CWD_A", "\\WORK"}},
                 folder_.root());
  ASSERT_NE(host.dos, nullptr) << host.error;
  EXPECT_EQ(host.dos->full_current_directory(), "A:\\WORK");
  EXPECT_EQ(read_all(*host.dos, "..\\A.TXT"), "on the diskette");
}

// Two drives on one disk: the file is opened and locked once, and each drive writes into its
// own partition only.
TEST_F(ImageSetupTest, PartitionsOfOneDiskAreDrivesSideBySide) {
  const std::string disk = partitioned_disk();
  {
    SetUpHost host({{"DOS_DRIVE_C", disk},
                    {"DOS_DRIVE_D", disk},
                    {"DOS_PARTITION_D", "5"},
                    {"DOS_CURRENT_DRIVE", "C"}},
                   folder_.root());
    ASSERT_NE(host.dos, nullptr) << host.error;
    EXPECT_EQ(read_all(*host.dos, "C:\\P.TXT"), "partition 1");
    EXPECT_EQ(read_all(*host.dos, "D:\\P.TXT"), "logical 5");
    FileHandle handle = -1;
    ASSERT_TRUE(host.dos->create("D:\\NEW.TXT", handle));
    ASSERT_TRUE(host.dos->write(handle, "new", 3));
    ASSERT_TRUE(host.dos->close(handle));
  }
  std::string shown;
  ASSERT_TRUE(mtools("mtype", disk + "@@" + std::to_string(28672 * 512), "::/NEW.TXT", &shown));
  EXPECT_EQ(shown, "new");
  EXPECT_FALSE(mtools("mtype", disk + "@@" + std::to_string(2048 * 512), "::/NEW.TXT"));
}

// Without its owner's write bit the image is write-protected, also for root: reads work, every
// change is write protect (19), and the lock is shared, so another reader may hold one too.
TEST_F(ImageSetupTest, AnImageWithoutWriteBitIsAWriteProtectedDrive) {
  const std::string floppy = diskette();
  ASSERT_EQ(chmod(floppy.c_str(), 0444), 0);
  std::string problem;
  auto reader = platform::ImageFileDevice::open(floppy, problem);
  ASSERT_NE(reader, nullptr) << problem;
  SetUpHost host({{"DOS_DRIVE_A", floppy}, {"DOS_CURRENT_DRIVE", "A"}}, folder_.root());
  ASSERT_NE(host.dos, nullptr) << host.error;
  EXPECT_EQ(read_all(*host.dos, "A.TXT"), "on the diskette");
  FileHandle handle = -1;
  EXPECT_FALSE(host.dos->create("NEW.TXT", handle));
  EXPECT_EQ(host.dos->last_error(), platform::kWriteProtect);
  EXPECT_FALSE(
      host.dos->open("A.TXT", platform::Access::kWrite, platform::Share::kDenyNone, handle));
  EXPECT_EQ(host.dos->last_error(), platform::kWriteProtect);
  EXPECT_FALSE(host.dos->remove("A.TXT"));
  EXPECT_EQ(host.dos->last_error(), platform::kWriteProtect);
  EXPECT_FALSE(host.dos->remove("NONE.TXT"));  // what a readable disk says comes first
  EXPECT_EQ(host.dos->last_error(), platform::kFileNotFound);
}

TEST_F(ImageSetupTest, AnImageThatCannotBeUsedIsAHostNotSetUp) {
  const std::string floppy = diskette();
  const std::string disk = partitioned_disk();
  const std::string zeros = scratch_.path("zeros.img");
  write_file(zeros, std::vector<std::uint8_t>(64 * 1024, 0));
  const std::string cut = scratch_.path("cut.img");
  std::vector<std::uint8_t> bytes = read_file(floppy);
  bytes.resize(bytes.size() / 2);
  write_file(cut, bytes);
  struct Case {
    Environment environment;
    std::string error;
  };
  const Case cases[] = {
      {{{"DOS_DRIVE_A", zeros}},
       "DOS_DRIVE_A=" + zeros + ": neither a FAT boot sector nor a partition table"},
      {{{"DOS_DRIVE_A", cut}},
       "DOS_DRIVE_A=" + cut +
           ": the file system is larger than the image or partition that "
           "holds it"},
      {{{"DOS_DRIVE_C", disk}, {"DOS_PARTITION_C", "7"}},
       "DOS_DRIVE_C=" + disk + ", DOS_PARTITION_C=7: partition 7 does not exist"},
      {{{"DOS_DRIVE_C", disk}, {"DOS_PARTITION_C", "2"}},
       "DOS_DRIVE_C=" + disk + ", DOS_PARTITION_C=2: partition 2 is of type 0x83, not FAT"},
      {{{"DOS_DRIVE_C", disk}, {"DOS_PARTITION_C", "3"}},
       "DOS_DRIVE_C=" + disk + ", DOS_PARTITION_C=3: partition 3 is of type 0x0F, not FAT"},
      {{{"DOS_DRIVE_A", floppy}, {"DOS_PARTITION_A", "1"}},
       "DOS_DRIVE_A=" + floppy +
           ", DOS_PARTITION_A=1: a bare FAT volume without a partition "
           "table"},
      {{{"DOS_DRIVE_C", disk}, {"DOS_PARTITION_C", "first"}},
       "DOS_PARTITION_C=first: not a partition number (1 to 4, 5 and up)"},
      {{{"DOS_DRIVE_C", folder_.root()}, {"DOS_PARTITION_C", "1"}},
       "DOS_PARTITION_C=1: drive C: is not a disk image"},
      {{{"DOS_DRIVE_C", disk}, {"DOS_PARTITION_D", "1"}},
       "DOS_PARTITION_D=1: drive D: does not exist (DOS_DRIVE_D is not set)"},
      {{{"DOS_DRIVE_C", disk}, {"DOS_PARTITION_c", "1"}},
       "DOS_PARTITION_c: no such variable (DOS_PARTITION_C is meant?)"},
      {{{"DOS_DRIVE_C", disk}, {"DOS_PARTITION_CC", "1"}},
       "DOS_PARTITION_CC: not a drive variable (DOS_PARTITION_A to DOS_PARTITION_Z)"},
      {{{"DOS_DRIVE_C", floppy}},
       "working directory " + folder_.root() +
           " is on no drive: the only drive is C: (DOS_DRIVE_C=" + floppy +
           "); a disk image holds no working directory: name the current drive in "
           "DOS_CURRENT_DRIVE"},
  };
  for (const Case& c : cases) {
    SetUpHost host(c.environment, folder_.root());
    EXPECT_EQ(host.dos, nullptr);
    EXPECT_EQ(host.error, c.error);
  }
}

// Another process's exclusive lock (here: another open file description) keeps a run off.
TEST_F(ImageSetupTest, AnImageInUseByAnotherProcessIsAHostNotSetUp) {
  const std::string floppy = diskette();
  std::string problem;
  auto holder = platform::ImageFileDevice::open(floppy, problem);
  ASSERT_NE(holder, nullptr) << problem;
  SetUpHost host({{"DOS_DRIVE_A", floppy}, {"DOS_CURRENT_DRIVE", "A"}}, folder_.root());
  EXPECT_EQ(host.dos, nullptr);
  EXPECT_EQ(host.error, "DOS_DRIVE_A=" + floppy + ": in use by another process");
  holder.reset();
  SetUpHost after({{"DOS_DRIVE_A", floppy}, {"DOS_CURRENT_DRIVE", "A"}}, folder_.root());
  EXPECT_NE(after.dos, nullptr) << after.error;
}

}  // namespace
}  // namespace image_tests
