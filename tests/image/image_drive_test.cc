// What the image drive adds to the Drive contract: write protection, share modes that follow a
// file through a replacement or a removal, and a volume left clean whenever no file is open.
#include "platform/image/image_drive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/drive_setup.h"
#include "platform/image/volume_fault.h"
#include "tests/support/image_tools.h"

namespace image_tests {
namespace {

using platform::Access;
using platform::DosDirectory;
using platform::DosError;
using platform::DriveFile;
using platform::ImageDrive;
using platform::Share;

const DosDirectory kRoot{};

class ImageDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "mattrib", "fsck.fat");
    ASSERT_TRUE(make_image(image_path(), {12, 512, 1440, ""}));
    write_file(scratch_.path("content"), patterned_bytes(3000, 1));
    for (const char* name : {"KEEP.TXT", "RO.TXT"}) {
      ASSERT_TRUE(
          mtools("mcopy", image_path(), shell_quoted(scratch_.path("content")) + " ::/" + name));
    }
    ASSERT_TRUE(mtools("mattrib", image_path(), "+r ::/RO.TXT"));
  }

  std::string image_path() const { return scratch_.path("drive.img"); }

  std::unique_ptr<ImageDrive> mount(bool write_protected) {
    disk_ = std::make_shared<test_doubles::MemoryBlockDevice>(read_file(image_path()));
    std::string problem;
    std::unique_ptr<ImageDrive> drive =
        ImageDrive::mount(disk_, 0, write_protected, image_path(), problem, test_time);
    EXPECT_NE(drive, nullptr) << problem;
    return drive;
  }

  // What fsck.fat says of the image as the drive has left it on the device so far.
  std::vector<std::string> findings_now() {
    write_file(scratch_.path("now.img"), disk_->bytes());
    return fsck_findings(scratch_.path("now.img"));
  }

  ScratchFolder scratch_;
  std::shared_ptr<test_doubles::MemoryBlockDevice> disk_;
};

// Every change is write protect (19); what a readable disk would refuse is refused first.
TEST_F(ImageDriveTest, AWriteProtectedImageRefusesEveryChange) {
  std::unique_ptr<ImageDrive> drive = mount(true);
  DriveFile file = -1;
  std::string name;
  struct Case {
    const char* what;
    DosError error;
  };
  const Case cases[] = {
      {"create", drive->create(kRoot, "NEW.TXT", Share::kCompatibility, file)},
      {"cut", drive->create(kRoot, "KEEP.TXT", Share::kCompatibility, file)},
      {"create new",
       drive->create_new(kRoot, "NEW.TXT", Access::kReadWrite, Share::kDenyNone, file)},
      {"create temporary", drive->create_temporary(kRoot, name, file)},
      {"open to write", drive->open(kRoot, "KEEP.TXT", Access::kReadWrite, Share::kDenyNone, file)},
      {"remove", drive->remove(kRoot, "KEEP.TXT")},
      {"rename", drive->rename(kRoot, "KEEP.TXT", kRoot, "OTHER.TXT")},
      {"set attributes", drive->set_attributes(kRoot, "KEEP.TXT", 0x21)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, platform::kWriteProtect) << c.what;
  }
  EXPECT_EQ(drive->remove(kRoot, "NONE.TXT"), platform::kFileNotFound);
  EXPECT_EQ(drive->remove(kRoot, "RO.TXT"), platform::kAccessDenied);
  EXPECT_EQ(drive->rename(kRoot, "KEEP.TXT", kRoot, "RO.TXT"), platform::kAccessDenied);
  ASSERT_EQ(drive->open(kRoot, "KEEP.TXT", Access::kRead, Share::kDenyNone, file),
            platform::kNoError);
  EXPECT_EQ(drive->close(file), platform::kNoError);
  drive.reset();
  EXPECT_EQ(disk_->bytes(), read_file(image_path())) << "a write-protected image was written";
}

// A name given alone is found through the layout the Dos made of it as it checked it; a path is
// found by its names. Both must reach the same entries, a first byte 0xE5 (held as 0x05 in its
// slot) included, and no entry that is not there.
TEST_F(ImageDriveTest, AnEntryIsFoundByItsNameInEveryFormItIsTyped) {
  ASSERT_TRUE(mtools("mmd", image_path(), "::/DIR"));
  const std::string content = shell_quoted(scratch_.path("content"));
  for (const char* file : {"::/DIR/README.TXT", "::/DIR/NOEXT"}) {
    ASSERT_TRUE(mtools("mcopy", image_path(), content + " " + file));
  }
  platform::DriveSetup setup;
  setup.drives[2] = {true, mount(false), "DIR"};
  platform::Dos dos(std::move(setup));
  platform::FileHandle handle = 0;
  ASSERT_TRUE(dos.create_new("\xE5x.TXT", handle));
  ASSERT_TRUE(dos.close(handle));
  struct Case {
    const char* path;
    bool found;
  };
  const Case cases[] = {
      {"readme.txt", true},     {"README.TXT", true},     {"noext", true},
      {"NOEXT.", true},         {"\xe5X.txt", true},      {"\\DIR\\readme.txt", true},
      {"..\\DIR\\\xe5x.txt", true}, {"README", false},        {"README.TX", false},
      {"READMEX.TXT", false},   {"NOEXT.T", false},       {"\x05X.TXT", false},
  };
  for (const Case& c : cases) {
    std::uint8_t attributes = 0xFF;
    EXPECT_EQ(dos.get_attributes(c.path, attributes), c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(attributes & platform::attribute::kDirectory, 0) << c.path;
    }
  }
}

// The drive knows its current directory by the record it hands the Dos, and a search's
// directory by its cursor: neither may stand for another directory once the current one has
// changed, a change has failed, or the directory was written. Two directories with the same
// last name, so that only the whole path tells them apart.
TEST_F(ImageDriveTest, NamesResolveInTheirOwnDirectoryAcrossChangesOfTheCurrentOne) {
  for (const char* directory : {"::/A", "::/A/SUB", "::/B", "::/B/SUB"}) {
    ASSERT_TRUE(mtools("mmd", image_path(), directory));
  }
  const std::string content = shell_quoted(scratch_.path("content"));
  for (const char* file : {"::/A/SUB/IN_A.TXT", "::/A/SUB/MORE_A.TXT", "::/B/SUB/IN_B.TXT"}) {
    ASSERT_TRUE(mtools("mcopy", image_path(), content + " " + file));
  }
  platform::DriveSetup setup;
  setup.drives[2] = {true, mount(false), "A\\SUB"};
  platform::Dos dos(std::move(setup));
  std::uint8_t attributes = 0;
  const auto exists = [&](const char* path) { return dos.get_attributes(path, attributes); };

  EXPECT_TRUE(exists("IN_A.TXT"));
  EXPECT_FALSE(exists("IN_B.TXT"));
  EXPECT_FALSE(dos.change_directory("NOPE"));
  EXPECT_FALSE(dos.change_directory("..\\..\\B\\NOPE"));
  EXPECT_TRUE(exists("IN_A.TXT")) << "a failed change left the drive elsewhere";

  platform::SearchRecord record;
  ASSERT_TRUE(dos.find_first("*.TXT", 0, record));
  std::vector<std::string> found{record.name};
  ASSERT_TRUE(dos.change_directory("..\\..\\B\\SUB"));
  EXPECT_TRUE(exists("IN_B.TXT"));
  EXPECT_FALSE(exists("IN_A.TXT"));
  platform::FileHandle handle = 0;
  ASSERT_TRUE(dos.create_new("\\A\\SUB\\NEW.TXT", handle));
  ASSERT_TRUE(dos.close(handle));
  while (dos.find_next(record)) {
    found.push_back(record.name);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"IN_A.TXT", "MORE_A.TXT", "NEW.TXT"}));

  ASSERT_TRUE(dos.change_directory(".."));
  EXPECT_FALSE(exists("IN_B.TXT"));
  EXPECT_TRUE(exists("SUB\\IN_B.TXT"));
  ASSERT_TRUE(dos.change_directory("\\A\\SUB"));
  EXPECT_TRUE(exists("NEW.TXT"));
}

// A new file renamed over a target takes the target's entry, and its opens' claims go with it;
// the opens of the old target hold the old file, which no name reaches any more.
TEST_F(ImageDriveTest, ShareClaimsFollowAFileThroughAReplacement) {
  std::unique_ptr<ImageDrive> drive = mount(false);
  DriveFile old_target = -1;
  ASSERT_EQ(drive->open(kRoot, "KEEP.TXT", Access::kRead, Share::kDenyWrite, old_target),
            platform::kNoError);
  DriveFile fresh = -1;
  ASSERT_EQ(drive->create_new(kRoot, "NEW.TMP", Access::kReadWrite, Share::kDenyReadWrite, fresh),
            platform::kNoError);
  ASSERT_EQ(drive->write(fresh, "new", 3), platform::kNoError);
  ASSERT_EQ(drive->rename(kRoot, "NEW.TMP", kRoot, "KEEP.TXT"), platform::kNoError);

  DriveFile other = -1;
  EXPECT_EQ(drive->open(kRoot, "KEEP.TXT", Access::kRead, Share::kDenyNone, other),
            platform::kSharingViolation);
  ASSERT_EQ(drive->close(fresh), platform::kNoError);
  ASSERT_EQ(drive->open(kRoot, "KEEP.TXT", Access::kReadWrite, Share::kDenyNone, other),
            platform::kNoError);
  char bytes[8] = {};
  std::size_t got = 0;
  ASSERT_EQ(drive->read(other, bytes, sizeof bytes, got), platform::kNoError);
  EXPECT_EQ(std::string(bytes, got), "new");
  ASSERT_EQ(drive->read(old_target, bytes, sizeof bytes, got), platform::kNoError);
  EXPECT_EQ(got, sizeof bytes) << "the old target's open reads the old content";
  EXPECT_EQ(drive->close(other), platform::kNoError);
  EXPECT_EQ(drive->close(old_target), platform::kNoError);
}

// Moved to another directory, a file's entry takes a slot there; its opens' claims go with it
// and leave its old slot to whatever file takes it next.
TEST_F(ImageDriveTest, ShareClaimsFollowAFileMovedToAnotherDirectory) {
  ASSERT_TRUE(mtools("mmd", image_path(), "::/SUB"));
  std::unique_ptr<ImageDrive> drive = mount(false);
  DriveFile held = -1;
  ASSERT_EQ(drive->open(kRoot, "KEEP.TXT", Access::kRead, Share::kDenyWrite, held),
            platform::kNoError);
  const DosDirectory sub{"SUB"};
  ASSERT_EQ(drive->rename(kRoot, "KEEP.TXT", sub, "MOVED.TXT"), platform::kNoError);
  DriveFile other = -1;
  EXPECT_EQ(drive->open(sub, "MOVED.TXT", Access::kReadWrite, Share::kDenyNone, other),
            platform::kSharingViolation);
  ASSERT_EQ(drive->create(kRoot, "KEEP.TXT", Share::kCompatibility, other),
            platform::kNoError);  // in the slot the moved entry left
  EXPECT_EQ(drive->close(other), platform::kNoError);
  EXPECT_EQ(drive->close(held), platform::kNoError);
  ASSERT_EQ(drive->open(sub, "MOVED.TXT", Access::kReadWrite, Share::kDenyNone, other),
            platform::kNoError);
  EXPECT_EQ(drive->close(other), platform::kNoError);
}

TEST_F(ImageDriveTest, ARemovedFilesOpensDoNotHoldTheNameForTheNextFile) {
  std::unique_ptr<ImageDrive> drive = mount(false);
  DriveFile held = -1;
  ASSERT_EQ(drive->open(kRoot, "KEEP.TXT", Access::kRead, Share::kDenyReadWrite, held),
            platform::kNoError);
  ASSERT_EQ(drive->remove(kRoot, "KEEP.TXT"), platform::kNoError);
  DriveFile made = -1;
  ASSERT_EQ(drive->create(kRoot, "KEEP.TXT", Share::kCompatibility, made),
            platform::kNoError);  // in the freed slot
  EXPECT_EQ(drive->close(made), platform::kNoError);
  ASSERT_EQ(drive->open(kRoot, "KEEP.TXT", Access::kRead, Share::kDenyNone, made),
            platform::kNoError);
  EXPECT_EQ(drive->close(made), platform::kNoError);
  EXPECT_EQ(drive->close(held), platform::kNoError);
}

// The dirty flag is set while the run has a file open for writing and cleared as soon as none
// is open, so a run that ends by exit() without tearing its drives down leaves a clean image.
TEST_F(ImageDriveTest, TheVolumeIsSettledWhenTheRunEnds) {
  std::unique_ptr<ImageDrive> drive = mount(false);
  DriveFile file = -1;
  ASSERT_EQ(drive->create(kRoot, "NEW.TXT", Share::kCompatibility, file), platform::kNoError);
  ASSERT_EQ(drive->write(file, "data", 4), platform::kNoError);
  ASSERT_EQ(drive->commit(file), platform::kNoError);
  EXPECT_FALSE(findings_now().empty()) << "a volume being written is marked dirty";
  ASSERT_EQ(drive->close(file), platform::kNoError);
  ASSERT_EQ(drive->remove(kRoot, "KEEP.TXT"), platform::kNoError);
  EXPECT_EQ(findings_beyond_crash(findings_now()), std::vector<std::string>{});
  drive->end_run();
  EXPECT_EQ(findings_now(), std::vector<std::string>{});
  std::string listing;
  ASSERT_TRUE(mtools("mdir", scratch_.path("now.img"), "-b ::/", &listing));
  EXPECT_EQ(listing, "::/RO.TXT\n::/NEW.TXT\n");
}

// An interrupted run removes the temporaries not yet renamed or removed, open or closed, and
// nothing else: not one renamed into place, nor a file made in the slot it left. The
// files still open are closed with what was written, and the volume is left clean.
TEST_F(ImageDriveTest, AnInterruptedRunRemovesOnlyTheTemporariesNotYetInPlace) {
  std::unique_ptr<ImageDrive> drive = mount(false);
  const std::vector<std::uint8_t> large = patterned_bytes(5000, 2);  // across clusters
  std::string name;
  DriveFile open_temporary = -1;
  ASSERT_EQ(drive->create_temporary(kRoot, name, open_temporary), platform::kNoError);
  ASSERT_EQ(drive->write(open_temporary, large.data(), large.size()), platform::kNoError);
  DriveFile closed_temporary = -1;
  ASSERT_EQ(drive->create_temporary(kRoot, name, closed_temporary), platform::kNoError);
  ASSERT_EQ(drive->write(closed_temporary, large.data(), large.size()), platform::kNoError);
  ASSERT_EQ(drive->close(closed_temporary), platform::kNoError);

  DriveFile placed = -1;
  ASSERT_EQ(drive->create(kRoot, "NEW.TMP", Share::kDenyReadWrite, placed), platform::kNoError);
  ASSERT_EQ(drive->mark_temporary(placed), platform::kNoError);
  ASSERT_EQ(drive->write(placed, "new", 3), platform::kNoError);
  ASSERT_EQ(drive->commit(placed), platform::kNoError);
  ASSERT_EQ(drive->rename(kRoot, "NEW.TMP", kRoot, "KEEP.TXT"), platform::kNoError);

  DriveFile later = -1;
  ASSERT_EQ(drive->create(kRoot, "LATER.TXT", Share::kCompatibility, later), platform::kNoError);
  ASSERT_EQ(drive->close(later), platform::kNoError);
  DriveFile removed = -1;
  ASSERT_EQ(drive->create_temporary(kRoot, name, removed), platform::kNoError);
  ASSERT_EQ(drive->close(removed), platform::kNoError);
  ASSERT_EQ(drive->remove(kRoot, name), platform::kNoError);
  DriveFile writing = -1;
  ASSERT_EQ(drive->create(kRoot, "OUT.TXT", Share::kCompatibility, writing), platform::kNoError);
  ASSERT_EQ(drive->write(writing, "out", 3), platform::kNoError);

  drive->end_interrupted_run();
  EXPECT_EQ(findings_now(), std::vector<std::string>{});
  std::string listing;
  ASSERT_TRUE(mtools("mdir", scratch_.path("now.img"), "-b ::/", &listing));
  EXPECT_EQ(listing, "::/KEEP.TXT\n::/RO.TXT\n::/LATER.TXT\n::/OUT.TXT\n");
  for (const auto& [file, content] : {std::pair{"KEEP.TXT", "new"}, std::pair{"OUT.TXT", "out"}}) {
    std::string typed;
    ASSERT_TRUE(mtools("mtype", scratch_.path("now.img"), std::string("::/") + file, &typed));
    EXPECT_EQ(typed, content) << file;
  }
}

}  // namespace
}  // namespace image_tests
