// Drives over the Windows backend: a folder drive over WindowsHostFs, where Windows keeps the
// DOS attributes and the share modes, and a replacement keeps what Windows keeps of the target,
// and an image drive over the image file device, locked for the run and write-protected by the
// read-only attribute.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>
// after windows.h
#include <sddl.h>

#include "platform/dos/dos_name.h"
#include "platform/dos/search_filter.h"
#include "platform/folder/folder_drive.h"
#include "platform/image/image_drive.h"
#include "platform/windows/image_file_device.h"
#include "platform/windows/windows_host_fs.h"
#include "platform/windows/windows_text.h"
#include "tests/windows/windows_temp_folder.h"

namespace platform {
namespace {

const DosDirectory kRoot{};

// A host on a file system without ReplaceFileW (it answers ERROR_NOT_SUPPORTED): a
// replacement there falls back to MoveFileExW.
class HostWithoutReplaceFile : public WindowsHostFs {
 protected:
  bool replace_file(const std::wstring&, const std::wstring&) override {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
};

// A folder drive of its own host, as another process would have.
struct FolderDriveOnWindows {
  explicit FolderDriveOnWindows(const std::string& root,
                                std::unique_ptr<WindowsHostFs> host = nullptr)
      : fs(host != nullptr ? std::move(host) : std::make_unique<WindowsHostFs>()) {
    EXPECT_TRUE(fs->open_root(root, root_id));
    drive = std::make_unique<FolderDrive>(*fs, root_id);
  }
  std::unique_ptr<WindowsHostFs> fs;
  int root_id = -1;
  std::unique_ptr<FolderDrive> drive;
};

std::set<std::string> names_found(Drive& drive, std::uint8_t mask) {
  std::set<std::string> names;
  EXPECT_EQ(drive.begin_search(kRoot), kNoError);
  const SearchFilter filter(*layout_of_pattern("*.*"), mask, false);
  SearchCursor cursor;
  FoundEntry entry;
  while (drive.next_entry(kRoot, filter, cursor, entry) == kNoError) {
    names.insert(entry.name);
  }
  return names;
}

class WindowsFolderDrive : public ::testing::Test {
 protected:
  windows_tests::TempFolder folder_;
  FolderDriveOnWindows mine_{folder_.root()};
  Drive& drive() { return *mine_.drive; }
};

TEST_F(WindowsFolderDrive, TheDosAttributesAreTheFilesOwnAndChooseWhatASearchFinds) {
  folder_.write_file("SHOWN.TXT", "a");
  folder_.write_file("SECRET.TXT", "b");
  folder_.set_attributes("SECRET.TXT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  folder_.write_file("A LONG NAME.TEXT", "c");
  EXPECT_EQ(names_found(drive(), 0x00), (std::set<std::string>{"SHOWN.TXT"}));
  EXPECT_EQ(names_found(drive(), 0x06), (std::set<std::string>{"SECRET.TXT", "SHOWN.TXT"}));

  ASSERT_EQ(drive().set_attributes(kRoot, "SHOWN.TXT", attribute::kReadOnly | attribute::kHidden),
            kNoError);
  EXPECT_EQ(folder_.attributes("SHOWN.TXT") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  DriveFile file = -1;
  EXPECT_EQ(drive().open(kRoot, "SHOWN.TXT", Access::kReadWrite, Share::kDenyNone, file),
            kAccessDenied);  // read-only is enforced
  EXPECT_EQ(drive().remove(kRoot, "SHOWN.TXT"), kAccessDenied);
  EXPECT_TRUE(folder_.exists("SHOWN.TXT"));
}

TEST_F(WindowsFolderDrive, AReparsePointIsInvisible) {
  windows_tests::TempFolder outside;
  outside.write_file("SECRET.TXT", "outside");
  if (!folder_.make_junction("LINKED", outside.win32_path(""))) {
    GTEST_SKIP() << "no junction can be made here (Wine refuses FSCTL_SET_REPARSE_POINT); on "
                    "Windows a junction is a reparse point, FILE_ATTRIBUTE_REPARSE_POINT: \"A "
                    "file or directory that has an associated reparse point, or a file that is "
                    "a symbolic link\"";
  }
  EXPECT_TRUE(names_found(drive(), 0x16).empty());
  EXPECT_EQ(drive().enter_directory(DosDirectory{"LINKED"}), kPathNotFound);
}

// Another process's claims are the host's locks on the same file.
TEST_F(WindowsFolderDrive, ShareModesExcludeAnotherHostOfTheSameFolder) {
  folder_.write_file("DATA.DAT", "data");
  FolderDriveOnWindows other(folder_.root());
  DriveFile mine = -1;
  ASSERT_EQ(drive().open(kRoot, "DATA.DAT", Access::kRead, Share::kDenyWrite, mine), kNoError);
  DriveFile theirs = -1;
  EXPECT_EQ(other.drive->open(kRoot, "DATA.DAT", Access::kReadWrite, Share::kDenyNone, theirs),
            kSharingViolation);
  ASSERT_EQ(other.drive->open(kRoot, "DATA.DAT", Access::kRead, Share::kDenyNone, theirs),
            kNoError);
  EXPECT_EQ(other.drive->close(theirs), kNoError);
  EXPECT_EQ(drive().close(mine), kNoError);
  ASSERT_EQ(other.drive->open(kRoot, "DATA.DAT", Access::kReadWrite, Share::kDenyNone, theirs),
            kNoError);
  EXPECT_EQ(other.drive->close(theirs), kNoError);
}

// The DOS share modes are Windows' own: a plain CreateFileW of any other program is ruled out by
// a drive's open, and rules the drive's opens out, as Windows' sharing rules say (the new open's
// access allowed by every open's share mode, and every open's access by the new one's).
TEST_F(WindowsFolderDrive, ShareModesExcludeEveryWindowsProgram) {
  folder_.write_file("DATA.DAT", "data");
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Case {
    const char* what;
    Access access;
    Share share;
    DWORD their_access;
    DWORD their_share;
    bool both_open;
  };
  const Case cases[] = {
      {"a held file is not written", Access::kReadWrite, Share::kDenyWrite, GENERIC_WRITE, kAll,
       false},
      {"a held file is read", Access::kReadWrite, Share::kDenyWrite, GENERIC_READ, kAll, true},
      {"a reader denying writes rules out the holder's write access", Access::kReadWrite,
       Share::kDenyWrite, GENERIC_READ, FILE_SHARE_READ, false},
      {"a reader denying writes goes with a read-only holder", Access::kRead, Share::kDenyWrite,
       GENERIC_READ, FILE_SHARE_READ, true},
      {"deny read-write rules out a reader", Access::kReadWrite, Share::kDenyReadWrite,
       GENERIC_READ, kAll, false},
      {"deny read lets a writer in", Access::kRead, Share::kDenyRead, GENERIC_WRITE, kAll, true},
      {"compatibility mode shares as deny none", Access::kReadWrite, Share::kCompatibility,
       GENERIC_READ | GENERIC_WRITE, kAll, true},
  };
  for (const Case& c : cases) {
    DriveFile mine = -1;
    ASSERT_EQ(drive().open(kRoot, "DATA.DAT", c.access, c.share, mine), kNoError) << c.what;
    HANDLE theirs =
        CreateFileW(folder_.win32_path("DATA.DAT").c_str(), c.their_access, c.their_share, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    EXPECT_EQ(theirs != INVALID_HANDLE_VALUE, c.both_open) << c.what;
    if (theirs == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << c.what;
    }
    EXPECT_EQ(drive().close(mine), kNoError);
    if (theirs == INVALID_HANDLE_VALUE) {
      continue;
    }
    // The other way round: the program's open first, the drive's refused with DOS error 32.
    DriveFile again = -1;
    const DosError second = drive().open(kRoot, "DATA.DAT", c.access, c.share, again);
    EXPECT_EQ(second, kNoError) << c.what;
    if (second == kNoError) {
      EXPECT_EQ(drive().close(again), kNoError);
    }
    CloseHandle(theirs);
  }
  HANDLE writer_denying_writes =
      CreateFileW(folder_.win32_path("DATA.DAT").c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer_denying_writes, INVALID_HANDLE_VALUE);
  DriveFile file = -1;
  EXPECT_EQ(drive().open(kRoot, "DATA.DAT", Access::kReadWrite, Share::kDenyNone, file),
            kSharingViolation);
  EXPECT_EQ(drive().create(kRoot, "DATA.DAT", Share::kCompatibility, file), kSharingViolation);
  ASSERT_EQ(drive().open(kRoot, "DATA.DAT", Access::kRead, Share::kDenyNone, file), kNoError);
  EXPECT_EQ(drive().close(file), kNoError);
  CloseHandle(writer_denying_writes);
  EXPECT_EQ(folder_.read_file("DATA.DAT"), "data");  // the refused create cut nothing
}

// A run holds the file it rewrites denying writes until the new one is in place; its own
// replacement goes through, in place, by ReplaceFileW, or by MoveFileExW where the file system
// has no ReplaceFileW (which Windows, and Wine alike, refuse over a target that has a handle
// open), and the hold keeps others out until then.
TEST_F(WindowsFolderDrive, AHeldTargetIsReplacedByItsOwnHolder) {
  FolderDriveOnWindows without_replace_file(folder_.root(),
                                            std::make_unique<HostWithoutReplaceFile>());
  for (const bool replace_file : {true, false}) {
    Drive& holder = replace_file ? drive() : *without_replace_file.drive;
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(testing::Message() << "ReplaceFileW: " << replace_file << ", linked: " << linked);
      folder_.write_file("TARGET.DAT", "old content");
      if (linked) {
        ASSERT_TRUE(CreateHardLinkW(folder_.win32_path("OTHER.DAT").c_str(),
                                    folder_.win32_path("TARGET.DAT").c_str(), nullptr));
      }
      DriveFile hold = -1;
      ASSERT_EQ(holder.open(kRoot, "TARGET.DAT", Access::kReadWrite, Share::kDenyWrite, hold),
                kNoError);
      char old_bytes[3];
      std::size_t got = 0;
      ASSERT_EQ(holder.read(hold, old_bytes, sizeof old_bytes, got), kNoError);
      std::string temporary;
      DriveFile file = -1;
      ASSERT_EQ(holder.create_temporary(kRoot, temporary, file), kNoError);
      ASSERT_EQ(holder.write(file, "new", 3), kNoError);
      ASSERT_EQ(holder.commit(file), kNoError);
      const HANDLE outsider = CreateFileW(folder_.win32_path("TARGET.DAT").c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_EQ(outsider, INVALID_HANDLE_VALUE);
      EXPECT_EQ(
          holder.replace(kRoot, temporary, file, kRoot, "TARGET.DAT", ReplacedAttributes::kKeep),
          kNoError);
      // The temporary's handle goes on as the new file's.
      std::int64_t position = -1;
      EXPECT_EQ(holder.seek(file, 0, SeekOrigin::kEnd, position), kNoError);
      EXPECT_EQ(position, 3);
      EXPECT_EQ(holder.close(file), kNoError);
      EXPECT_EQ(holder.close(hold), kNoError);
      EXPECT_EQ(folder_.read_file("TARGET.DAT"), "new");
      if (linked) {
        EXPECT_EQ(folder_.read_file("OTHER.DAT"), "new");
        ASSERT_TRUE(DeleteFileW(folder_.win32_path("OTHER.DAT").c_str()));
      }
      EXPECT_FALSE(folder_.exists(temporary));
    }
  }
}

// Where the move fails (another program holds the target), the run's own hold holds the
// target again, and the temporary stays.
TEST_F(WindowsFolderDrive, AFailedMoveOverAHeldTargetLeavesTheHoldInPlace) {
  FolderDriveOnWindows host(folder_.root(), std::make_unique<HostWithoutReplaceFile>());
  Drive& holder = *host.drive;
  folder_.write_file("TARGET.DAT", "old content");
  DriveFile hold = -1;
  ASSERT_EQ(holder.open(kRoot, "TARGET.DAT", Access::kRead, Share::kDenyWrite, hold), kNoError);
  const HANDLE reader = CreateFileW(folder_.win32_path("TARGET.DAT").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::string temporary;
  DriveFile file = -1;
  ASSERT_EQ(holder.create_temporary(kRoot, temporary, file), kNoError);
  ASSERT_EQ(holder.write(file, "new", 3), kNoError);
  ASSERT_EQ(holder.commit(file), kNoError);
  EXPECT_EQ(holder.replace(kRoot, temporary, file, kRoot, "TARGET.DAT", ReplacedAttributes::kKeep),
            kAccessDenied);
  CloseHandle(reader);
  const HANDLE writer = CreateFileW(folder_.win32_path("TARGET.DAT").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "the hold was not taken again";
  if (writer != INVALID_HANDLE_VALUE) {
    CloseHandle(writer);
  }
  char bytes[16] = {};
  std::size_t got = 0;
  EXPECT_EQ(holder.read(hold, bytes, sizeof bytes, got), kNoError);
  EXPECT_EQ(std::string(bytes, got), "old content");
  EXPECT_EQ(holder.close(hold), kNoError);
  EXPECT_EQ(holder.close(file), kNoError);
  EXPECT_EQ(folder_.read_file("TARGET.DAT"), "old content");
  EXPECT_TRUE(folder_.exists(temporary));
}

TEST_F(WindowsFolderDrive, AReplacementKeepsTheTargetsAttributesOrRefusesAReadOnlyTarget) {
  folder_.write_file("TARGET.DAT", "old");
  folder_.set_attributes("TARGET.DAT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  std::string temporary;
  DriveFile file = -1;
  ASSERT_EQ(drive().create_temporary(kRoot, temporary, file), kNoError);
  ASSERT_EQ(drive().write(file, "new", 3), kNoError);
  ASSERT_EQ(drive().commit(file), kNoError);
  ASSERT_EQ(drive().replace(kRoot, temporary, file, kRoot, "TARGET.DAT", ReplacedAttributes::kKeep),
            kNoError);
  ASSERT_EQ(drive().close(file), kNoError);
  EXPECT_FALSE(folder_.exists(temporary));
  EXPECT_EQ(folder_.read_file("TARGET.DAT"), "new");
  EXPECT_NE(folder_.attributes("TARGET.DAT") & FILE_ATTRIBUTE_HIDDEN, 0u);

  folder_.set_attributes("TARGET.DAT", FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(drive().create_temporary(kRoot, temporary, file), kNoError);
  EXPECT_EQ(drive().replace(kRoot, temporary, file, kRoot, "TARGET.DAT", ReplacedAttributes::kKeep),
            kAccessDenied);
  ASSERT_EQ(drive().close(file), kNoError);
  EXPECT_EQ(folder_.read_file("TARGET.DAT"), "new");
  EXPECT_TRUE(folder_.exists(temporary));
}

// "S-1-5-21-...": the user this test runs as.
std::wstring current_user_sid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> user(needed);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), needed, &needed));
  CloseHandle(token);
  wchar_t* text = nullptr;
  EXPECT_TRUE(
      ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text));
  std::wstring sid = text != nullptr ? text : L"";
  LocalFree(text);
  return sid;
}

// The target's security descriptor (its DACL) and its alternate data streams are the file's to
// everyone who uses it: ReplaceFileW gives them to the replacement.
TEST_F(WindowsFolderDrive, AReplacementKeepsTheTargetsSecurityDescriptorAndStreams) {
  if (windows_tests::running_under_wine()) {
    GTEST_SKIP() << "Wine keeps no DACL that SetFileSecurityW sets (it shows one made from the "
                    "Unix permissions) and has no named streams (\"TARGET.DAT:NOTE\" is a file "
                    "of its own there), and its ReplaceFileW only moves the replacement over the "
                    "target; on Windows ReplaceFileW \"preserves the following attributes of the "
                    "original file: Creation time, Short file name, Object identifier, DACLs, "
                    "Encryption, Compression, Named streams not already in the replacement "
                    "file\"";
  }
  folder_.write_file("TARGET.DAT", "old");
  folder_.write_file("TARGET.DAT:NOTE", "kept");
  auto streams_of = [this](std::string_view name) {
    std::set<std::string> streams;
    WIN32_FIND_STREAM_DATA stream;
    const HANDLE search =
        FindFirstStreamW(folder_.win32_path(name).c_str(), FindStreamInfoStandard, &stream, 0);
    if (search == INVALID_HANDLE_VALUE) {
      return streams;
    }
    do {
      streams.insert(windows::narrow(stream.cStreamName));
    } while (FindNextStreamW(search, &stream));
    FindClose(search);
    return streams;
  };
  const std::set<std::string> kStreams{"::$DATA", ":NOTE:$DATA"};
  ASSERT_EQ(streams_of("TARGET.DAT"), kStreams);
  // Protected, so that nothing is inherited from the folder: this user may do everything,
  // everyone else only read.
  const std::wstring dacl = L"D:P(A;;FA;;;" + current_user_sid() + L")(A;;FR;;;WD)";
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1,
                                                                   &wanted, nullptr));
  const bool set =
      SetFileSecurityW(folder_.win32_path("TARGET.DAT").c_str(), DACL_SECURITY_INFORMATION, wanted);
  LocalFree(wanted);
  ASSERT_TRUE(set);
  auto dacl_of = [this](std::string_view name) {
    DWORD needed = 0;
    const std::wstring path = folder_.win32_path(name);
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<unsigned char> descriptor(needed);
    EXPECT_TRUE(GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed,
                                 &needed));
    wchar_t* text = nullptr;
    EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    std::wstring result = text != nullptr ? text : L"";
    LocalFree(text);
    return result;
  };
  const std::wstring before = dacl_of("TARGET.DAT");
  std::string temporary;
  DriveFile file = -1;
  ASSERT_EQ(drive().create_temporary(kRoot, temporary, file), kNoError);
  ASSERT_EQ(drive().write(file, "new", 3), kNoError);
  ASSERT_EQ(drive().commit(file), kNoError);
  ASSERT_NE(dacl_of(temporary), before);  // the temporary's own is the folder's
  ASSERT_EQ(drive().replace(kRoot, temporary, file, kRoot, "TARGET.DAT", ReplacedAttributes::kKeep),
            kNoError);
  ASSERT_EQ(drive().close(file), kNoError);
  EXPECT_EQ(folder_.read_file("TARGET.DAT"), "new");
  EXPECT_EQ(dacl_of("TARGET.DAT"), before);
  EXPECT_EQ(streams_of("TARGET.DAT"), kStreams);
  EXPECT_EQ(folder_.read_file("TARGET.DAT:NOTE"), "kept");
}

// Another link would go on naming the old file: a target with several links is rewritten in
// place, room for it reserved first.
// (New content that fits in the room the file has already; more would need reserving, which
// Wine does not do: ReservingRoomChangesNeitherSizeNorData.)
TEST_F(WindowsFolderDrive, ATargetWithSeveralLinksIsRewrittenInPlace) {
  folder_.write_file("TARGET.DAT", "old content");
  ASSERT_TRUE(CreateHardLinkW(folder_.win32_path("OTHER.DAT").c_str(),
                              folder_.win32_path("TARGET.DAT").c_str(), nullptr));
  std::string temporary;
  DriveFile file = -1;
  ASSERT_EQ(drive().create_temporary(kRoot, temporary, file), kNoError);
  ASSERT_EQ(drive().write(file, "new", 3), kNoError);
  ASSERT_EQ(drive().commit(file), kNoError);
  ASSERT_EQ(drive().replace(kRoot, temporary, file, kRoot, "TARGET.DAT", ReplacedAttributes::kKeep),
            kNoError);
  ASSERT_EQ(drive().close(file), kNoError);
  EXPECT_EQ(folder_.read_file("TARGET.DAT"), "new");
  EXPECT_EQ(folder_.read_file("OTHER.DAT"), "new");
  EXPECT_FALSE(folder_.exists(temporary));
}

// The image comes from the test set-up (mkfs.fat on the build host): WINDOWS_TEST_IMAGE.
class WindowsImageDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* fixture = std::getenv("WINDOWS_TEST_IMAGE");
    if (fixture == nullptr || *fixture == '\0') {
      GTEST_SKIP() << "no fixture image (WINDOWS_TEST_IMAGE: made by mkfs.fat from dosfstools)";
    }
    image_ = folder_.root() + "/DISK.IMG";
    ASSERT_TRUE(
        CopyFileW(windows::wide(fixture).c_str(), folder_.win32_path("DISK.IMG").c_str(), TRUE));
  }

  std::unique_ptr<ImageDrive> mounted(std::shared_ptr<ImageFileDevice> device) {
    std::string problem;
    auto drive = ImageDrive::mount(device, 0, device->write_protected(), image_, problem);
    EXPECT_NE(drive, nullptr) << problem;
    return drive;
  }

  windows_tests::TempFolder folder_;
  std::string image_;
};

TEST_F(WindowsImageDrive, AFileWrittenThroughTheDeviceIsThereAfterRemounting) {
  std::string problem;
  {
    std::shared_ptr<ImageFileDevice> device = ImageFileDevice::open(image_, problem);
    ASSERT_NE(device, nullptr) << problem;
    EXPECT_FALSE(device->write_protected());
    auto drive = mounted(device);
    DriveFile file = -1;
    ASSERT_EQ(drive->create_new(kRoot, "NOTE.TXT", Access::kReadWrite, Share::kCompatibility, file),
              kNoError);
    ASSERT_EQ(drive->write(file, "on the image", 12), kNoError);
    ASSERT_EQ(drive->close(file), kNoError);
  }
  std::shared_ptr<ImageFileDevice> device = ImageFileDevice::open(image_, problem);
  ASSERT_NE(device, nullptr) << problem;
  auto drive = mounted(device);
  DriveFile file = -1;
  ASSERT_EQ(drive->open(kRoot, "NOTE.TXT", Access::kRead, Share::kDenyNone, file), kNoError);
  char bytes[32] = {};
  std::size_t got = 0;
  ASSERT_EQ(drive->read(file, bytes, sizeof bytes, got), kNoError);
  EXPECT_EQ(std::string(bytes, got), "on the image");
  EXPECT_EQ(drive->close(file), kNoError);
}

TEST_F(WindowsImageDrive, AnImageInUseIsRefusedUntilItsDeviceIsGone) {
  std::string problem;
  std::shared_ptr<ImageFileDevice> first = ImageFileDevice::open(image_, problem);
  ASSERT_NE(first, nullptr) << problem;
  EXPECT_EQ(ImageFileDevice::open(image_, problem), nullptr);
  EXPECT_EQ(problem, "in use by another process");
  first.reset();
  EXPECT_NE(ImageFileDevice::open(image_, problem), nullptr) << problem;
}

TEST_F(WindowsImageDrive, AReadOnlyImageIsWriteProtected) {
  folder_.set_attributes("DISK.IMG", FILE_ATTRIBUTE_READONLY);
  std::string problem;
  std::shared_ptr<ImageFileDevice> device = ImageFileDevice::open(image_, problem);
  ASSERT_NE(device, nullptr) << problem;
  EXPECT_TRUE(device->write_protected());
  std::vector<std::uint8_t> sector(ImageFileDevice::kUnit, 0);
  EXPECT_FALSE(device->write_sectors(0, sector));
  auto drive = mounted(device);
  DriveFile file = -1;
  EXPECT_EQ(drive->create_new(kRoot, "NOTE.TXT", Access::kReadWrite, Share::kCompatibility, file),
            static_cast<DosError>(19));  // write protect
  // A second run may read a write-protected image at the same time.
  EXPECT_NE(ImageFileDevice::open(image_, problem), nullptr) << problem;
}

TEST_F(WindowsImageDrive, IdentifyTellsTwoPathsOfOneFileFromAnother) {
  ImageFileIdentity first;
  ImageFileIdentity again;
  ASSERT_TRUE(ImageFileDevice::identify(image_, first));
  std::string other_spelling = image_;
  for (char& c : other_spelling) {
    c = c == '/' ? '\\' : c;
  }
  ASSERT_TRUE(ImageFileDevice::identify(other_spelling, again));
  EXPECT_EQ(first, again);
  folder_.write_file("OTHER.IMG", "x");
  ImageFileIdentity other;
  ASSERT_TRUE(ImageFileDevice::identify(folder_.root() + "/OTHER.IMG", other));
  EXPECT_FALSE(first == other);
  EXPECT_TRUE(ImageFileDevice::names_image(image_));
  EXPECT_FALSE(ImageFileDevice::names_image(folder_.root()));
}

}  // namespace
}  // namespace platform

#include "platform/start/host_setup.h"

namespace platform {
namespace {

// A drive whose root is a volume's own ("D:\") holds every folder of that volume.
TEST(WindowsSetup, AWorkingDirectoryOnADriveAtAVolumesRootIsFound) {
  windows_tests::TempFolder temporary;
  std::wstring volume(MAX_PATH, L'\0');
  ASSERT_TRUE(GetVolumePathNameW(temporary.win32_path("").c_str(), volume.data(), MAX_PATH));
  volume.resize(wcslen(volume.c_str()));  // "C:\"
  const std::wstring top = volume + L"W19T" + std::to_wstring(GetCurrentProcessId() % 10000);
  if (!CreateDirectoryW(top.c_str(), nullptr) ||
      !CreateDirectoryW((top + L"\\SUB").c_str(), nullptr)) {
    RemoveDirectoryW(top.c_str());
    GTEST_SKIP() << "no folder can be made at the root of the temporary folder's volume";
  }
  WindowsHostFs fs;
  std::string error;
  const std::unique_ptr<Dos> dos =
      set_up_host(fs, Environment{{"DOS_DRIVE_C", windows::narrow(volume)}},
                  windows::with_slashes(windows::narrow(top)) + "/SUB", error);
  RemoveDirectoryW((top + L"\\SUB").c_str());
  RemoveDirectoryW(top.c_str());
  ASSERT_NE(dos, nullptr) << error;
  EXPECT_EQ(dos->current_drive(), 2);
  EXPECT_EQ(dos->full_current_directory(),
            "C:\\" + windows::narrow(top.substr(volume.size())) + "\\SUB");
}

}  // namespace
}  // namespace platform
