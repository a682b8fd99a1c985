// The Drive contract, run over every kind of drive: what Dos relies on, with each documented
// DOS error code asserted exactly. A drive joins by one line in the list of drives at the end,
// which also states what differs by design: the order of a search and whether a subdirectory
// lists "." and ".." itself. Entries are made through the drive itself where the interface can
// make them; only directories are laid out behind its back, before the drive is first used.
#include "platform/dos/drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/folder/folder_drive.h"
#include "platform/image/image_drive.h"
#include "testing/image/memory_block_device.h"
#include "testing/memory_host_fs.h"
#ifdef _WIN32
#include <cstdlib>

#include "platform/windows/image_file_device.h"
#include "platform/windows/windows_host_fs.h"
#include "platform/windows/windows_text.h"
#include "tests/windows/windows_temp_folder.h"
#else
#include "platform/linux/posix_host_fs.h"
#include "tests/support/image_tools.h"
#include "tests/support/temp_drive.h"
#endif

namespace platform {
namespace {

class DriveUnderTest {
 public:
  virtual ~DriveUnderTest() = default;
  // Why the drive cannot be tested here (a tool it is made with is missing), or "".
  virtual std::string unavailable() const { return ""; }
  virtual Drive& drive() = 0;
  // "SUB" or "SUB/INNER", made before the drive is first used.
  virtual void make_directory(const std::string& path) = 0;
  // False where the drive cannot keep hidden, system and read-only bits (a folder drive on a
  // host without user xattrs); those tests then skip, and the memory host covers them.
  virtual bool stores_attributes() const = 0;
  // Why a drive that stores attributes cannot be left with every combination of them here, or
  // "" (none so far but under Wine).
  virtual std::string attribute_limits() const { return ""; }
};

#ifdef _WIN32
class FolderOnWindows : public DriveUnderTest {
 public:
  FolderOnWindows() {
    EXPECT_TRUE(fs_.open_root(folder_.root(), root_));
    drive_ = std::make_unique<FolderDrive>(fs_, root_);
  }
  Drive& drive() override { return *drive_; }
  void make_directory(const std::string& path) override { folder_.make_directory(path); }
  bool stores_attributes() const override { return true; }
  std::string attribute_limits() const override {
    if (!windows_tests::running_under_wine()) {
      return "";
    }
    return "Wine keeps FILE_ATTRIBUTE_ARCHIVE on every file and no FILE_ATTRIBUTE_READONLY on a "
           "directory; on Windows SetFileAttributesW sets \"the file attributes to set for the "
           "file\", FILE_ATTRIBUTE_NORMAL being \"a file that does not have other attributes "
           "set\", and a directory keeps FILE_ATTRIBUTE_READONLY, which \"is not honored on "
           "directories\"";
  }

 private:
  windows_tests::TempFolder folder_;
  WindowsHostFs fs_;
  int root_ = -1;
  std::unique_ptr<FolderDrive> drive_;
};

// A Windows test program cannot run mkfs.fat or mmd, so its images are made on the build host
// beforehand (make_contract_images, its folder in WINDOWS_CONTRACT_IMAGES), one for each layout
// of directories a test makes. When the drive is first used, the image of the directories made
// so far is copied into a scratch folder and mounted through the Windows image file device.
class ImageOnWindows : public DriveUnderTest {
 public:
  explicit ImageOnWindows(int fat_bits) : name_("fat" + std::to_string(fat_bits)) {}
  std::string unavailable() const override {
    return images_folder().empty() ? "needs the images made by mkfs.fat and mmd on the build "
                                     "host (WINDOWS_CONTRACT_IMAGES is not set)"
                                   : "";
  }
  Drive& drive() override {
    if (drive_ == nullptr) {
      mount();
    }
    return *drive_;
  }
  void make_directory(const std::string& path) override {
    ASSERT_EQ(drive_, nullptr) << "directories are made before the drive is used";
    std::string part = path;
    std::replace(part.begin(), part.end(), '/', '+');
    name_ += "-" + part;
  }
  bool stores_attributes() const override { return true; }

 private:
  static std::string images_folder() {
    const char* folder = std::getenv("WINDOWS_CONTRACT_IMAGES");
    return folder == nullptr ? "" : folder;
  }

  void mount() {
    const std::wstring fixture = windows::wide(images_folder() + "\\" + name_ + ".img");
    const bool copied = CopyFileW(fixture.c_str(), folder_.win32_path("DRIVE.IMG").c_str(), TRUE);
    std::string problem = "no image " + name_ + ".img: make_contract_images makes one for each "
                          "layout tests/windows/CMakeLists.txt lists";
    if (copied) {
      std::shared_ptr<ImageFileDevice> device =
          ImageFileDevice::open(folder_.root() + "/DRIVE.IMG", problem);
      if (device != nullptr) {
        drive_ = ImageDrive::mount(device, 0, false, folder_.root() + "/DRIVE.IMG", problem);
      }
    }
    if (drive_ == nullptr) {
      // No test can go on without its drive.
      ADD_FAILURE() << problem;
      std::abort();
    }
  }

  windows_tests::TempFolder folder_;
  std::string name_;
  std::unique_ptr<ImageDrive> drive_;
};
#else
class FolderOnPosix : public DriveUnderTest {
 public:
  FolderOnPosix() {
    EXPECT_TRUE(fs_.open_root(folder_.root(), root_));
    drive_ = std::make_unique<FolderDrive>(fs_, root_);
  }
  Drive& drive() override { return *drive_; }
  void make_directory(const std::string& path) override { folder_.make_directory(path); }
  bool stores_attributes() const override { return test_support::user_xattrs_supported(); }

 private:
  test_support::TempDrive folder_;
  PosixHostFs fs_;
  int root_ = -1;
  std::unique_ptr<FolderDrive> drive_;
};


class FolderInMemory : public DriveUnderTest {
 public:
  FolderInMemory() {
    memory_.add_drive(kRoot);
    EXPECT_TRUE(memory_.open_root(kRoot, root_));
    drive_ = std::make_unique<FolderDrive>(memory_, root_);
  }
  Drive& drive() override { return *drive_; }
  void make_directory(const std::string& path) override { memory_.put_directory(kRoot, path); }
  bool stores_attributes() const override { return true; }

 private:
  static inline const std::string kRoot = "/m";
  test_doubles::MemoryHostFs memory_;
  int root_ = -1;
  std::unique_ptr<FolderDrive> drive_;
};

// An image made by mkfs.fat, its directories by mmd, then mounted from memory.
class ImageInMemory : public DriveUnderTest {
 public:
  explicit ImageInMemory(const image_tests::ImageKind& kind) {
    if (image_tests::have_tools({"mkfs.fat", "mmd"})) {
      made_ = image_tests::make_image(image_path(), kind);
    }
  }
  std::string unavailable() const override {
    return made_ ? "" : "needs mkfs.fat and mmd (dosfstools, mtools)";
  }
  Drive& drive() override {
    if (drive_ == nullptr) {
      std::string problem;
      auto disk =
          std::make_shared<test_doubles::MemoryBlockDevice>(image_tests::read_file(image_path()));
      drive_ = ImageDrive::mount(disk, 0, false, image_path(), problem);
      EXPECT_NE(drive_, nullptr) << problem;
    }
    return *drive_;
  }
  void make_directory(const std::string& path) override {
    ASSERT_EQ(drive_, nullptr) << "directories are made before the drive is used";
    ASSERT_TRUE(image_tests::mtools("mmd", image_path(), "::/" + path));
  }
  bool stores_attributes() const override { return true; }

 private:
  std::string image_path() const { return folder_.path("drive.img"); }

  image_tests::ScratchFolder folder_;
  bool made_ = false;
  std::unique_ptr<ImageDrive> drive_;
};
#endif

enum class SearchOrder { kByName, kBySlot };

struct DriveKind {
  const char* name;
  std::function<std::unique_ptr<DriveUnderTest>()> make;
  SearchOrder order;
  bool lists_dot_entries;
};

void PrintTo(const DriveKind& kind, std::ostream* out) {
  *out << kind.name;
}

#ifndef _WIN32
std::unique_ptr<DriveUnderTest> image_of(int fat_bits, std::uint32_t kilobytes) {
  return std::make_unique<ImageInMemory>(image_tests::ImageKind{fat_bits, 512, kilobytes, ""});
}
#endif

const DosDirectory kRoot{};
const DosDirectory kSub{"SUB"};

NameLayout all_names() {
  return *layout_of_pattern("*.*");
}

class DriveContract : public ::testing::TestWithParam<DriveKind> {
 protected:
  DriveContract() : under_(GetParam().make()) {}

  void SetUp() override {
    if (const std::string why = under_->unavailable(); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }

  Drive& drive() { return under_->drive(); }

  void make_file(const DosDirectory& directory, const std::string& name,
                 const std::string& data = "") {
    DriveFile file = -1;
    ASSERT_EQ(drive().create_new(directory, name, Access::kReadWrite, Share::kCompatibility, file),
              kNoError)
        << name;
    if (!data.empty()) {
      ASSERT_EQ(drive().write(file, data.data(), data.size()), kNoError);
    }
    ASSERT_EQ(drive().close(file), kNoError);
  }

  std::uint8_t attributes_of(const DosDirectory& directory, const std::string& name) {
    std::uint8_t attributes = 0xFF;
    EXPECT_EQ(drive().get_attributes(directory, name, attributes), kNoError) << name;
    return attributes;
  }

  // Every entry a search of `directory` returns, in its order.
  std::vector<FoundEntry> search(const DosDirectory& directory, const NameLayout& pattern,
                                 std::uint8_t mask, bool directories_only = false) {
    std::vector<FoundEntry> found;
    EXPECT_EQ(drive().begin_search(directory), kNoError);
    const SearchFilter filter(pattern, mask, directories_only);
    SearchCursor cursor;
    FoundEntry entry;
    DosError error = kNoError;
    while ((error = drive().next_entry(directory, filter, cursor, entry)) == kNoError) {
      found.push_back(entry);
    }
    EXPECT_EQ(error, kNoMoreFiles);
    return found;
  }

  std::set<std::string> names_of(const std::vector<FoundEntry>& entries) {
    std::set<std::string> names;
    for (const FoundEntry& entry : entries) {
      if (entry.name != "." && entry.name != "..") {
        names.insert(entry.name);
      }
    }
    return names;
  }

  std::vector<std::string> ordered_names(const std::vector<FoundEntry>& entries) {
    std::vector<std::string> names;
    for (const FoundEntry& entry : entries) {
      names.push_back(entry.name);
    }
    return names;
  }

  std::unique_ptr<DriveUnderTest> under_;
};

TEST_P(DriveContract, LooksNamesAndDirectoriesUp) {
  under_->make_directory("SUB");
  make_file(kRoot, "F.TXT", "abc");
  make_file(kSub, "INNER.DAT");
  EXPECT_EQ(attributes_of(kRoot, "F.TXT"), attribute::kArchive);
  EXPECT_EQ(attributes_of(kRoot, "SUB"), attribute::kDirectory);
  EXPECT_EQ(attributes_of(kSub, "INNER.DAT"), attribute::kArchive);
  EXPECT_EQ(drive().find_directory(kSub), kNoError);
  EXPECT_EQ(drive().enter_directory(kSub), kNoError);
  EXPECT_EQ(attributes_of(kRoot, "F.TXT"), attribute::kArchive);  // the root from below

  std::uint8_t attributes = 0;
  struct Case {
    DosDirectory directory;
    const char* name;
    DosError error;
  };
  const Case cases[] = {{kRoot, "NONE", kFileNotFound},
                        {{"NONE"}, "F.TXT", kPathNotFound},
                        {{"F.TXT"}, "X", kPathNotFound},
                        {{"SUB", "NONE"}, "X", kPathNotFound}};
  for (const Case& c : cases) {
    EXPECT_EQ(drive().get_attributes(c.directory, c.name, attributes), c.error) << c.name;
  }
  EXPECT_EQ(drive().find_directory({"NONE"}), kPathNotFound);
  EXPECT_EQ(drive().enter_directory({"F.TXT"}), kPathNotFound);
  EXPECT_EQ(drive().begin_search({"NONE"}), kPathNotFound);
}

TEST_P(DriveContract, ASearchReturnsEachEntryOnceAndGoesOnFromACopiedCursor) {
  under_->make_directory("D");
  for (const char* name : {"B.TXT", "A.TXT", "C"}) {
    make_file(kRoot, name);
  }
  const std::vector<FoundEntry> all = search(kRoot, all_names(), attribute::kDirectory);
  const bool by_name = GetParam().order == SearchOrder::kByName;
  EXPECT_EQ(ordered_names(all), by_name ? (std::vector<std::string>{"A.TXT", "B.TXT", "C", "D"})
                                        : (std::vector<std::string>{"D", "B.TXT", "A.TXT", "C"}));

  const SearchFilter filter(all_names(), attribute::kDirectory, false);
  ASSERT_EQ(drive().begin_search(kRoot), kNoError);
  SearchCursor cursor;
  FoundEntry entry;
  ASSERT_EQ(drive().next_entry(kRoot, filter, cursor, entry), kNoError);
  EXPECT_EQ(entry.name, all[0].name);
  SearchCursor saved = cursor;
  for (std::size_t i = 1; i < all.size(); ++i) {
    ASSERT_EQ(drive().next_entry(kRoot, filter, cursor, entry), kNoError);
    EXPECT_EQ(entry.name, all[i].name);
  }
  EXPECT_EQ(drive().next_entry(kRoot, filter, cursor, entry), kNoMoreFiles);
  EXPECT_EQ(drive().next_entry(kRoot, filter, cursor, entry), kNoMoreFiles);
  ASSERT_EQ(drive().next_entry(kRoot, filter, saved, entry), kNoError);  // the copy goes on
  EXPECT_EQ(entry.name, all[1].name);

  // A drive in slot order gives a new entry the slot a removed one left.
  ASSERT_EQ(drive().remove(kRoot, "B.TXT"), kNoError);
  make_file(kRoot, "E");
  EXPECT_EQ(ordered_names(search(kRoot, all_names(), attribute::kDirectory)),
            by_name ? (std::vector<std::string>{"A.TXT", "C", "D", "E"})
                    : (std::vector<std::string>{"D", "E", "A.TXT", "C"}));
}

TEST_P(DriveContract, ASubdirectoryHasItsDotsWhereTheDriveListsThem) {
  under_->make_directory("SUB");
  make_file(kSub, "F");
  const std::vector<FoundEntry> found = search(kSub, all_names(), attribute::kDirectory);
  std::vector<std::string> names;
  for (const FoundEntry& entry : found) {
    names.push_back(entry.name);
  }
  ASSERT_EQ(drive().lists_dot_entries(), GetParam().lists_dot_entries);
  if (GetParam().lists_dot_entries) {
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "F"}));
    EXPECT_EQ(found[0].attribute, attribute::kDirectory);
  } else {
    EXPECT_EQ(names, std::vector<std::string>{"F"});
  }
  EXPECT_EQ(names_of(search(kRoot, all_names(), attribute::kDirectory)),
            std::set<std::string>{"SUB"});
}

TEST_P(DriveContract, PatternMaskAndScopeChooseTheEntries) {
  if (!under_->stores_attributes()) {
    GTEST_SKIP() << "this drive keeps no hidden or system bits here";
  }
  under_->make_directory("DIR");
  for (const char* name : {"PLAIN.TXT", "HIDDEN.TXT", "SYSTEM.SYS", "RO.TXT"}) {
    make_file(kRoot, name, "12345");
  }
  ASSERT_EQ(drive().set_attributes(kRoot, "HIDDEN.TXT", attribute::kHidden), kNoError);
  ASSERT_EQ(drive().set_attributes(kRoot, "SYSTEM.SYS", attribute::kSystem), kNoError);
  ASSERT_EQ(drive().set_attributes(kRoot, "RO.TXT", attribute::kReadOnly), kNoError);
  struct Case {
    const char* pattern;
    std::uint8_t mask;
    bool directories_only;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"*.*", 0, false, {"PLAIN.TXT", "RO.TXT"}},
      {"*.*", attribute::kHidden, false, {"PLAIN.TXT", "RO.TXT", "HIDDEN.TXT"}},
      {"*.*",
       attribute::kSystem | attribute::kHidden,
       false,
       {"PLAIN.TXT", "RO.TXT", "HIDDEN.TXT", "SYSTEM.SYS"}},
      {"*.*", attribute::kDirectory, false, {"PLAIN.TXT", "RO.TXT", "DIR"}},
      {"*.*", attribute::kDirectory, true, {"DIR"}},
      {"*.SYS", 0x16, false, {"SYSTEM.SYS"}},
      {"??.*", 0, false, {"RO.TXT"}},
      {"D??", 0x10, false, {"DIR"}},
  };
  for (const Case& c : cases) {
    const std::vector<FoundEntry> found =
        search(kRoot, *layout_of_pattern(c.pattern), c.mask, c.directories_only);
    EXPECT_EQ(names_of(found), c.names) << c.pattern << " mask " << int{c.mask};
    for (const FoundEntry& entry : found) {
      if (entry.name == "PLAIN.TXT") {
        EXPECT_EQ(entry.size, 5u);
        EXPECT_EQ(entry.attribute, attribute::kArchive);
      }
    }
  }
}

TEST_P(DriveContract, AttributesAreStoredAndTheDirectoryBitFollowsTheKind) {
  if (!under_->stores_attributes()) {
    GTEST_SKIP() << "this drive keeps no stored attributes here";
  }
  if (const std::string why = under_->attribute_limits(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  under_->make_directory("DIR");
  make_file(kRoot, "F.TXT");
  ASSERT_EQ(drive().set_attributes(kRoot, "F.TXT", 0x27), kNoError);
  EXPECT_EQ(attributes_of(kRoot, "F.TXT"), 0x27);
  ASSERT_EQ(drive().set_attributes(kRoot, "F.TXT", attribute::kDirectory | attribute::kHidden),
            kNoError);
  EXPECT_EQ(attributes_of(kRoot, "F.TXT"), attribute::kHidden);
  ASSERT_EQ(drive().set_attributes(kRoot, "DIR", attribute::kReadOnly), kNoError);
  EXPECT_EQ(attributes_of(kRoot, "DIR"), attribute::kDirectory | attribute::kReadOnly);
  EXPECT_EQ(drive().set_attributes(kRoot, "NONE", 0), kFileNotFound);
}

TEST_P(DriveContract, FilesReadWriteSeekCutAndCommit) {
  DriveFile file = -1;
  ASSERT_EQ(drive().create_new(kRoot, "F.DAT", Access::kReadWrite, Share::kCompatibility, file),
            kNoError);
  ASSERT_EQ(drive().write(file, "0123456789", 10), kNoError);
  std::int64_t position = 0;
  ASSERT_EQ(drive().seek(file, 4, SeekOrigin::kStart, position), kNoError);
  EXPECT_EQ(position, 4);
  ASSERT_EQ(drive().truncate_here(file), kNoError);
  ASSERT_EQ(drive().seek(file, 0, SeekOrigin::kEnd, position), kNoError);
  EXPECT_EQ(position, 4);
  ASSERT_EQ(drive().commit(file), kNoError);
  ASSERT_EQ(drive().close(file), kNoError);

  ASSERT_EQ(drive().open(kRoot, "F.DAT", Access::kRead, Share::kDenyNone, file), kNoError);
  char buffer[16] = {};
  std::size_t got = 0;
  ASSERT_EQ(drive().read(file, buffer, sizeof buffer, got), kNoError);
  EXPECT_EQ(std::string(buffer, got), "0123");
  ASSERT_EQ(drive().read(file, buffer, sizeof buffer, got), kNoError);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(drive().close(file), kNoError);

  // create cuts an existing file and leaves it with a created file's attributes.
  if (under_->stores_attributes()) {
    ASSERT_EQ(drive().set_attributes(kRoot, "F.DAT", attribute::kHidden), kNoError);
  }
  ASSERT_EQ(drive().create(kRoot, "F.DAT", Share::kCompatibility, file), kNoError);
  ASSERT_EQ(drive().seek(file, 0, SeekOrigin::kEnd, position), kNoError);
  EXPECT_EQ(position, 0);
  ASSERT_EQ(drive().close(file), kNoError);
  EXPECT_EQ(attributes_of(kRoot, "F.DAT"), attribute::kArchive);

  std::string first;
  std::string second;
  DriveFile a = -1;
  DriveFile b = -1;
  ASSERT_EQ(drive().create_temporary(kRoot, first, a), kNoError);
  ASSERT_EQ(drive().create_temporary(kRoot, second, b), kNoError);
  EXPECT_NE(first, second);
  // Hidden and system while it is a temporary, where the drive can store that.
  EXPECT_EQ(attributes_of(kRoot, first),
            under_->stores_attributes() ? kTemporaryAttributes : attribute::kArchive);
  EXPECT_EQ(drive().close(a), kNoError);
  EXPECT_EQ(drive().close(b), kNoError);
}

TEST_P(DriveContract, RemovesAndRenamesFilesOnly) {
  under_->make_directory("DIR");
  make_file(kRoot, "A.TXT", "a");
  make_file(kRoot, "B.TXT", "b");
  ASSERT_EQ(drive().rename(kRoot, "A.TXT", kRoot, "B.TXT"), kNoError);
  std::uint8_t attributes = 0;
  EXPECT_EQ(drive().get_attributes(kRoot, "A.TXT", attributes), kFileNotFound);
  ASSERT_EQ(drive().rename(kRoot, "B.TXT", {"DIR"}, "C.TXT"), kNoError);
  EXPECT_EQ(attributes_of({"DIR"}, "C.TXT"), attribute::kArchive);
  ASSERT_EQ(drive().remove({"DIR"}, "C.TXT"), kNoError);
  EXPECT_EQ(drive().get_attributes({"DIR"}, "C.TXT", attributes), kFileNotFound);

  EXPECT_EQ(drive().remove(kRoot, "NONE"), kFileNotFound);
  EXPECT_EQ(drive().remove({"NONE"}, "X"), kPathNotFound);
  EXPECT_EQ(drive().remove(kRoot, "DIR"), kAccessDenied);
  EXPECT_EQ(drive().rename(kRoot, "NONE", kRoot, "X"), kFileNotFound);
  EXPECT_EQ(drive().rename(kRoot, "DIR", kRoot, "X"), kAccessDenied);
}

TEST_P(DriveContract, RefusalsHaveTheirOwnCodes) {
  under_->make_directory("DIR");
  make_file(kRoot, "F.TXT", "data");
  DriveFile file = -1;
  EXPECT_EQ(drive().open(kRoot, "DIR", Access::kRead, Share::kDenyNone, file), kAccessDenied);
  EXPECT_EQ(drive().open(kRoot, "NONE", Access::kRead, Share::kDenyNone, file), kFileNotFound);
  EXPECT_EQ(drive().create_new(kRoot, "F.TXT", Access::kReadWrite, Share::kDenyNone, file),
            kFileExists);
  EXPECT_EQ(drive().create_new({"NONE"}, "F.TXT", Access::kReadWrite, Share::kDenyNone, file),
            kPathNotFound);

  // Share modes between two opens of one file.
  DriveFile first = -1;
  ASSERT_EQ(drive().open(kRoot, "F.TXT", Access::kRead, Share::kDenyWrite, first), kNoError);
  EXPECT_EQ(drive().open(kRoot, "F.TXT", Access::kReadWrite, Share::kDenyNone, file),
            kSharingViolation);
  EXPECT_EQ(drive().create(kRoot, "F.TXT", Share::kCompatibility, file), kSharingViolation);
  ASSERT_EQ(drive().open(kRoot, "F.TXT", Access::kRead, Share::kDenyNone, file), kNoError);
  EXPECT_EQ(drive().close(file), kNoError);
  EXPECT_EQ(drive().close(first), kNoError);

  if (!under_->stores_attributes()) {
    return;  // read-only by stored value; a folder's write bit is covered by the Dos tests
  }
  make_file(kRoot, "RO.TXT", "keep");
  make_file(kRoot, "OTHER.TXT", "other");
  ASSERT_EQ(drive().set_attributes(kRoot, "RO.TXT", attribute::kReadOnly), kNoError);
  EXPECT_EQ(drive().open(kRoot, "RO.TXT", Access::kWrite, Share::kDenyNone, file), kAccessDenied);
  EXPECT_EQ(drive().create(kRoot, "RO.TXT", Share::kCompatibility, file), kAccessDenied);
  EXPECT_EQ(drive().remove(kRoot, "RO.TXT"), kAccessDenied);
  EXPECT_EQ(drive().rename(kRoot, "OTHER.TXT", kRoot, "RO.TXT"), kAccessDenied);
  ASSERT_EQ(drive().open(kRoot, "RO.TXT", Access::kRead, Share::kDenyNone, file), kNoError);
  EXPECT_EQ(drive().close(file), kNoError);
}

// A committed temporary takes the target's place; the target keeps its attributes or gets a
// created file's, as asked, and a read-only target is refused with the temporary left as it was.
TEST_P(DriveContract, AReplacementPutsTheTemporaryInTheTargetsPlace) {
  make_file(kRoot, "TARGET.DAT", "old content");
  if (under_->stores_attributes()) {
    ASSERT_EQ(drive().set_attributes(kRoot, "TARGET.DAT", attribute::kHidden), kNoError);
  }
  const std::uint8_t kept = attributes_of(kRoot, "TARGET.DAT");
  struct Case {
    ReplacedAttributes attributes;
    std::uint8_t expected;
  };
  for (const Case& c : {Case{ReplacedAttributes::kKeep, kept},
                        Case{ReplacedAttributes::kCreated, attribute::kArchive}}) {
    std::string temporary;
    DriveFile file = -1;
    ASSERT_EQ(drive().create_temporary(kRoot, temporary, file), kNoError);
    ASSERT_EQ(drive().write(file, "new", 3), kNoError);
    ASSERT_EQ(drive().commit(file), kNoError);
    ASSERT_EQ(drive().replace(kRoot, temporary, file, kRoot, "TARGET.DAT", c.attributes), kNoError);
    ASSERT_EQ(drive().close(file), kNoError);
    std::uint8_t attributes = 0;
    EXPECT_EQ(drive().get_attributes(kRoot, temporary, attributes), kFileNotFound);
    EXPECT_EQ(attributes_of(kRoot, "TARGET.DAT"), c.expected);
  }
  DriveFile file = -1;
  ASSERT_EQ(drive().open(kRoot, "TARGET.DAT", Access::kRead, Share::kDenyNone, file), kNoError);
  char bytes[16] = {};
  std::size_t got = 0;
  ASSERT_EQ(drive().read(file, bytes, sizeof bytes, got), kNoError);
  EXPECT_EQ(std::string(bytes, got), "new");
  ASSERT_EQ(drive().close(file), kNoError);
  EXPECT_EQ(names_of(search(kRoot, all_names(), 0x16)), std::set<std::string>{"TARGET.DAT"});

  if (!under_->stores_attributes()) {
    return;
  }
  ASSERT_EQ(drive().set_attributes(kRoot, "TARGET.DAT", attribute::kReadOnly), kNoError);
  std::string temporary;
  ASSERT_EQ(drive().create_temporary(kRoot, temporary, file), kNoError);
  EXPECT_EQ(drive().replace(kRoot, temporary, file, kRoot, "TARGET.DAT", ReplacedAttributes::kKeep),
            kAccessDenied);
  ASSERT_EQ(drive().close(file), kNoError);
  EXPECT_EQ(attributes_of(kRoot, temporary), kTemporaryAttributes);

  // With no file to replace, the temporary becomes a plain new file.
  ASSERT_EQ(drive().create_temporary(kRoot, temporary, file), kNoError);
  EXPECT_EQ(drive().replace(kRoot, temporary, file, kRoot, "NEW.DAT", ReplacedAttributes::kKeep),
            kNoError);
  ASSERT_EQ(drive().close(file), kNoError);
  EXPECT_EQ(attributes_of(kRoot, "NEW.DAT"), attribute::kArchive);
}

// The Windows build's tests run the drive over its own backend, folders and image files; the
// memory host reads stored attributes as platform/linux does.
const DriveKind kDrives[] = {
#ifdef _WIN32
    {"FolderOnWindows", [] { return std::make_unique<FolderOnWindows>(); }, SearchOrder::kByName,
     false},
    {"ImageFat12OnWindows", [] { return std::make_unique<ImageOnWindows>(12); },
     SearchOrder::kBySlot, true},
    {"ImageFat16OnWindows", [] { return std::make_unique<ImageOnWindows>(16); },
     SearchOrder::kBySlot, true},
    {"ImageFat32OnWindows", [] { return std::make_unique<ImageOnWindows>(32); },
     SearchOrder::kBySlot, true},
#else
    {"FolderOnPosix", [] { return std::make_unique<FolderOnPosix>(); }, SearchOrder::kByName,
     false},
    {"FolderInMemory", [] { return std::make_unique<FolderInMemory>(); }, SearchOrder::kByName,
     false},
    {"ImageFat12", [] { return image_of(12, 1440); }, SearchOrder::kBySlot, true},
    {"ImageFat16", [] { return image_of(16, 16384); }, SearchOrder::kBySlot, true},
    {"ImageFat32", [] { return image_of(32, 40000); }, SearchOrder::kBySlot, true},
#endif
};

INSTANTIATE_TEST_SUITE_P(EveryDrive, DriveContract, ::testing::ValuesIn(kDrives),
                         [](const ::testing::TestParamInfo<DriveKind>& kind) {
                           return std::string(kind.param.name);
                         });

}  // namespace
}  // namespace platform
