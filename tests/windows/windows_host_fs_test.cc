// WindowsHostFs beyond the HostFs contract (host_fs_contract_test.cc, which runs over it too):
// what Windows keeps natively: every entry has its own DOS attributes, a reparse point is never
// followed, a replacement keeps the target's identity, and the share locks exclude other
// handles.
#include "platform/windows/windows_host_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/windows/windows_error.h"
#include "platform/windows/windows_handle.h"
#include "platform/windows/windows_trace_output.h"
#include "tests/windows/windows_temp_folder.h"

namespace platform {
namespace {

class WindowsHostFsTest : public ::testing::Test {
 protected:
  WindowsHostFsTest() { EXPECT_TRUE(fs_.open_root(folder_.root(), root_)); }

  std::vector<HostEntry> listed(const std::string& path) {
    std::vector<HostEntry> entries;
    EXPECT_TRUE(fs_.list_directory(root_, path, entries)) << path;
    std::sort(entries.begin(), entries.end(),
              [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
    return entries;
  }

  std::string contents(const std::string& path) {
    HostHandle handle = -1;
    EXPECT_TRUE(fs_.open(root_, path, HostOpenMode::kRead, handle)) << path;
    std::string data(256, '\0');
    const long got = fs_.read(handle, data.data(), data.size());
    EXPECT_GE(got, 0);
    EXPECT_TRUE(fs_.close(handle));
    data.resize(static_cast<std::size_t>(std::max(got, 0L)));
    return data;
  }

  windows_tests::TempFolder folder_;
  windows_tests::TempFolder outside_;
  WindowsHostFs fs_;
  int root_ = -1;
};

TEST_F(WindowsHostFsTest, ListsEntriesWithTheirKindsAndAReparsePointAsNeitherKind) {
  folder_.write_file("F.TXT", "abc");
  folder_.make_directory("SUB");
  folder_.write_file("SUB/INNER", "");
  const bool junction = folder_.make_junction("JUNCTION", outside_.win32_path(""));
  const std::vector<HostEntry> entries = listed("");
  ASSERT_EQ(entries.size(), junction ? 3u : 2u);
  EXPECT_EQ(entries[0].name, "F.TXT");
  EXPECT_EQ(entries[0].kind, HostKind::kFile);
  if (junction) {
    EXPECT_EQ(entries[1].name, "JUNCTION");
    EXPECT_EQ(entries[1].kind, HostKind::kOther);
  }
  EXPECT_EQ(entries.back().name, "SUB");
  EXPECT_EQ(entries.back().kind, HostKind::kDirectory);
  EXPECT_EQ(listed("SUB").size(), 1u);

  std::vector<HostEntry> none;
  EXPECT_FALSE(fs_.list_directory(root_, "MISSING", none));
  EXPECT_EQ(fs_.last_errno(), ENOENT);
  EXPECT_FALSE(fs_.list_directory(root_, "F.TXT", none));
  EXPECT_EQ(fs_.last_errno(), ENOTDIR);
}

TEST_F(WindowsHostFsTest, NothingIsReachedThroughAReparsePoint) {
  outside_.write_file("SECRET.TXT", "outside the drive");
  if (!folder_.make_junction("JUNCTION", outside_.win32_path(""))) {
    GTEST_SKIP() << "no junction can be made here (Wine refuses FSCTL_SET_REPARSE_POINT); on "
                    "Windows a junction is a reparse point, FILE_ATTRIBUTE_REPARSE_POINT: \"A "
                    "file or directory that has an associated reparse point, or a file that is "
                    "a symbolic link\"";
  }
  std::vector<HostEntry> entries;
  EXPECT_FALSE(fs_.list_directory(root_, "JUNCTION", entries));
  HostAttributes attributes;
  EXPECT_FALSE(fs_.query(root_, "JUNCTION/SECRET.TXT", attributes));
  EXPECT_EQ(fs_.last_errno(), ELOOP);
  HostHandle handle = -1;
  EXPECT_FALSE(fs_.open(root_, "JUNCTION/SECRET.TXT", HostOpenMode::kRead, handle));
  EXPECT_FALSE(fs_.remove(root_, "JUNCTION/SECRET.TXT"));
  EXPECT_EQ(outside_.read_file("SECRET.TXT"), "outside the drive");
}

TEST_F(WindowsHostFsTest, AttributesAreTheFilesOwn) {
  folder_.write_file("F.TXT", "hello");
  folder_.set_attributes("F.TXT", FILE_ATTRIBUTE_ARCHIVE);
  folder_.write_file("RO.TXT", "r");
  folder_.set_attributes("RO.TXT", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  folder_.make_directory("SUB");
  HostAttributes file;
  ASSERT_TRUE(fs_.query(root_, "F.TXT", file));
  EXPECT_EQ(file.kind, HostKind::kFile);
  EXPECT_EQ(file.size, 5u);
  EXPECT_TRUE(file.owner_writable);
  EXPECT_TRUE(file.has_stored);
  EXPECT_EQ(file.stored, 0x20);
  HostAttributes read_only;
  ASSERT_TRUE(fs_.query(root_, "RO.TXT", read_only));
  EXPECT_FALSE(read_only.owner_writable);
  EXPECT_EQ(read_only.stored & 0x07, 0x03);
  HostAttributes missing;
  EXPECT_FALSE(fs_.query(root_, "NONE", missing));
  EXPECT_EQ(fs_.last_errno(), ENOENT);

  ASSERT_TRUE(fs_.store_attributes(root_, "F.TXT", 0x27));
  EXPECT_EQ(folder_.attributes("F.TXT") & 0x27u, 0x27u);  // Windows itself sees them
  ASSERT_TRUE(fs_.store_attributes(root_, "SUB", 0x02));
  HostAttributes directory;
  ASSERT_TRUE(fs_.query(root_, "SUB", directory));
  EXPECT_EQ(directory.kind, HostKind::kDirectory);
  EXPECT_EQ(directory.stored, 0x12);  // the directory bit as Windows keeps it
}

// Wine reports FILE_ATTRIBUTE_ARCHIVE on every file whatever was set; Windows keeps what
// SetFileAttributesW set, so a file can carry no attribute at all.
TEST_F(WindowsHostFsTest, AFileCanBeLeftWithNoAttributeAtAll) {
  if (windows_tests::running_under_wine()) {
    GTEST_SKIP() << "Wine shows FILE_ATTRIBUTE_ARCHIVE on every file; on Windows "
                    "SetFileAttributesW sets \"the file attributes to set for the file\", "
                    "FILE_ATTRIBUTE_NORMAL being \"a file that does not have other attributes "
                    "set\"";
  }
  folder_.write_file("F.TXT", "hello");
  folder_.write_file("RO.TXT", "r");
  folder_.set_attributes("RO.TXT", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  HostAttributes read_only;
  ASSERT_TRUE(fs_.query(root_, "RO.TXT", read_only));
  EXPECT_EQ(read_only.stored, 0x03);
  ASSERT_TRUE(fs_.store_attributes(root_, "F.TXT", 0x00));
  EXPECT_EQ(folder_.attributes("F.TXT") & 0x27u, 0u);
  HostAttributes file;
  ASSERT_TRUE(fs_.query(root_, "F.TXT", file));
  EXPECT_EQ(file.stored, 0x00);
}

TEST_F(WindowsHostFsTest, OpensByModeAndRefusesWhatIsNoFile) {
  folder_.write_file("F.TXT", "old");
  folder_.set_attributes("F.TXT", FILE_ATTRIBUTE_HIDDEN);
  folder_.make_directory("SUB");
  HostHandle handle = -1;
  struct Case {
    const char* path;
    HostOpenMode mode;
    int error_number;
  };
  const Case refused[] = {{"NONE", HostOpenMode::kRead, ENOENT},
                          {"NONE", HostOpenMode::kReadWrite, ENOENT},
                          {"F.TXT", HostOpenMode::kCreateNew, EEXIST},
                          {"SUB", HostOpenMode::kRead, EISDIR},
                          {"NONE/X", HostOpenMode::kCreateNew, ENOENT}};
  for (const Case& c : refused) {
    EXPECT_FALSE(fs_.open(root_, c.path, c.mode, handle)) << c.path;
    EXPECT_EQ(fs_.last_errno(), c.error_number) << c.path;
  }
  // Cut to nothing, keeping its attributes (CREATE_ALWAYS would refuse a hidden file).
  ASSERT_TRUE(fs_.open(root_, "F.TXT", HostOpenMode::kCreateTruncate, handle));
  EXPECT_TRUE(fs_.close(handle));
  EXPECT_EQ(contents("F.TXT"), "");
  EXPECT_NE(folder_.attributes("F.TXT") & FILE_ATTRIBUTE_HIDDEN, 0u);
  ASSERT_TRUE(fs_.open(root_, "NEW.TXT", HostOpenMode::kCreateNew, handle));
  EXPECT_TRUE(fs_.close(handle));
  EXPECT_EQ(listed("").size(), 3u);
}

// An in-place rewrite reserves the room for the new data before the first byte changes.
TEST_F(WindowsHostFsTest, ReservingRoomChangesNeitherSizeNorData) {
  if (windows_tests::running_under_wine()) {
    GTEST_SKIP() << "Wine does not implement FileAllocationInfo; on Windows "
                    "SetFileInformationByHandle with FILE_ALLOCATION_INFO sets \"the total "
                    "number of bytes that should be allocated for a file\"";
  }
  HostHandle handle = -1;
  ASSERT_TRUE(fs_.open(root_, "F.TXT", HostOpenMode::kCreateNew, handle));
  ASSERT_EQ(fs_.write(handle, "012345", 6), 6);
  ASSERT_TRUE(fs_.reserve(handle, 1 << 20)) << fs_.last_errno();
  std::int64_t position = 0;
  ASSERT_TRUE(fs_.seek(handle, 0, HostSeek::kEnd, position));
  EXPECT_EQ(position, 6);
  EXPECT_TRUE(fs_.close(handle));
  EXPECT_EQ(contents("F.TXT"), "012345");
}

TEST_F(WindowsHostFsTest, ShareLocksAreSeenFromOtherHandlesOnly) {
  folder_.write_file("F.TXT", "data");
  HostHandle first = -1;
  HostHandle second = -1;
  ASSERT_TRUE(fs_.open(root_, "F.TXT", HostOpenMode::kRead, first));
  ASSERT_TRUE(fs_.open(root_, "F.TXT", HostOpenMode::kRead, second));
  ASSERT_TRUE(fs_.take_share_lock(first, ShareLock::kDenyWrite));
  bool held = false;
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(second, ShareLock::kDenyWrite, held));
  EXPECT_TRUE(held);
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(first, ShareLock::kDenyWrite, held));
  EXPECT_FALSE(held);
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(first, ShareLock::kDenyWrite, held));
  EXPECT_FALSE(held);  // the test let the lock go and took it again
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(second, ShareLock::kDenyWrite, held));
  EXPECT_TRUE(held);
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(second, ShareLock::kDenyRead, held));
  EXPECT_FALSE(held);
  EXPECT_TRUE(fs_.close(first));
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(second, ShareLock::kDenyWrite, held));
  EXPECT_FALSE(held);  // released with its handle
  EXPECT_TRUE(fs_.close(second));
}

TEST_F(WindowsHostFsTest, RemovesAndRenamesOverAnExistingFile) {
  folder_.write_file("A.TXT", "a");
  folder_.write_file("B.TXT", "b");
  folder_.write_file("RO.TXT", "r");
  folder_.set_attributes("RO.TXT", FILE_ATTRIBUTE_READONLY);
  folder_.make_directory("SUB");
  ASSERT_TRUE(fs_.rename(root_, "A.TXT", "B.TXT"));
  EXPECT_EQ(contents("B.TXT"), "a");
  ASSERT_TRUE(fs_.rename(root_, "B.TXT", "SUB/C.TXT"));
  EXPECT_EQ(contents("SUB/C.TXT"), "a");
  EXPECT_FALSE(fs_.rename(root_, "NONE", "D.TXT"));
  EXPECT_EQ(fs_.last_errno(), ENOENT);
  ASSERT_TRUE(fs_.remove(root_, "SUB/C.TXT"));
  EXPECT_TRUE(listed("SUB").empty());
  EXPECT_FALSE(fs_.remove(root_, "SUB/C.TXT"));
  EXPECT_EQ(fs_.last_errno(), ENOENT);
  ASSERT_TRUE(fs_.remove(root_, "RO.TXT"));  // read-only is the drive model's to enforce
  EXPECT_FALSE(folder_.exists("RO.TXT"));
  ASSERT_TRUE(fs_.remove(root_, "SUB"));
  EXPECT_TRUE(listed("").empty());
}

// The drive model replaces a file while it still holds the temporary open, and goes on using
// that handle; Windows' replace opens the replacement sharing nothing.
TEST_F(WindowsHostFsTest, AReplacementLeavesTheOpenTemporaryUsableUnderTheTargetsName) {
  folder_.write_file("TARGET.DAT", "old");
  HostHandle target = -1;
  ASSERT_TRUE(fs_.open(root_, "TARGET.DAT", HostOpenMode::kReadWrite, target));
  HostHandle temporary = -1;
  ASSERT_TRUE(fs_.open(root_, "TEMP.TMP", HostOpenMode::kCreateNew, temporary));
  ASSERT_TRUE(fs_.mark_temporary(root_, "TEMP.TMP"));
  ASSERT_TRUE(fs_.take_share_lock(temporary, ShareLock::kDenyWrite));
  ASSERT_EQ(fs_.write(temporary, "new", 3), 3);
  ASSERT_TRUE(fs_.sync(temporary));

  ASSERT_TRUE(fs_.rename(root_, "TEMP.TMP", "TARGET.DAT")) << fs_.last_errno();
  EXPECT_FALSE(folder_.exists("TEMP.TMP"));
  EXPECT_EQ(folder_.read_file("TARGET.DAT"), "new");
  // The handle goes on where it was, with its lock, on the file now named TARGET.DAT.
  ASSERT_EQ(fs_.write(temporary, "er", 2), 2) << fs_.last_errno();
  bool named = false;
  ASSERT_TRUE(fs_.still_named(temporary, root_, "TARGET.DAT", named));
  EXPECT_TRUE(named);
  ASSERT_TRUE(fs_.still_named(target, root_, "TARGET.DAT", named));
  EXPECT_FALSE(named);
  HostHandle other = -1;
  ASSERT_TRUE(fs_.open(root_, "TARGET.DAT", HostOpenMode::kRead, other));
  bool held = false;
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(other, ShareLock::kDenyWrite, held));
  EXPECT_TRUE(held);
  EXPECT_TRUE(fs_.close(other));
  EXPECT_TRUE(fs_.close(temporary));
  EXPECT_TRUE(fs_.close(target));
  EXPECT_EQ(folder_.read_file("TARGET.DAT"), "newer");
}

TEST_F(WindowsHostFsTest, AReplacementKeepsTheTargetsCreationTime) {
  if (windows_tests::running_under_wine()) {
    GTEST_SKIP() << "Wine's ReplaceFileW only moves the replacement over the target; on Windows "
                    "it \"preserves the following attributes of the original file: Creation "
                    "time, Short file name, Object identifier, DACLs, Encryption, Compression, "
                    "Named streams not already in the replacement file\"";
  }
  folder_.write_file("TARGET.DAT", "old");
  auto created = [this] {
    FILETIME time{};
    const windows::Handle file(CreateFileW(folder_.win32_path("TARGET.DAT").c_str(), 0,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(GetFileTime(file.get(), &time, nullptr, nullptr));
    return time;
  };
  const FILETIME before = created();
  Sleep(50);
  folder_.write_file("TEMP.TMP", "new");
  ASSERT_TRUE(fs_.rename(root_, "TEMP.TMP", "TARGET.DAT"));
  const FILETIME after = created();
  EXPECT_EQ(CompareFileTime(&before, &after), 0);
  EXPECT_EQ(folder_.read_file("TARGET.DAT"), "new");
}

TEST_F(WindowsHostFsTest, AFileWithSeveralLinksShowsThemForAnInPlaceRewrite) {
  folder_.write_file("A.DAT", "data");
  if (!CreateHardLinkW(folder_.win32_path("B.DAT").c_str(), folder_.win32_path("A.DAT").c_str(),
                       nullptr)) {
    GTEST_SKIP() << "no hard links on this file system";
  }
  HostMetadata metadata;
  ASSERT_TRUE(fs_.read_metadata(root_, "A.DAT", metadata));
  EXPECT_EQ(metadata.links, 2u);
}

TEST_F(WindowsHostFsTest, StillNamedTellsARenamedOrRemovedFileApart) {
  folder_.write_file("F.TXT", "data");
  HostHandle handle = -1;
  ASSERT_TRUE(fs_.open(root_, "F.TXT", HostOpenMode::kRead, handle));
  bool named = false;
  ASSERT_TRUE(fs_.still_named(handle, root_, "F.TXT", named));
  EXPECT_TRUE(named);
  ASSERT_TRUE(MoveFileW(folder_.win32_path("F.TXT").c_str(), folder_.win32_path("G.TXT").c_str()));
  folder_.write_file("F.TXT", "another");
  ASSERT_TRUE(fs_.still_named(handle, root_, "F.TXT", named));
  EXPECT_FALSE(named);
  EXPECT_TRUE(fs_.close(handle));
}

TEST_F(WindowsHostFsTest, RefusesPathsThatLeaveTheRoot) {
  folder_.write_file("F.TXT", "data");
  outside_.write_file("F.TXT", "outside");
  HostAttributes attributes;
  HostHandle handle = -1;
  for (const char* path : {"..", "../F.TXT", "./F.TXT", "/F.TXT", "SUB//F.TXT", "C:/F.TXT",
                           "SUB\\..\\..\\F.TXT"}) {
    EXPECT_FALSE(fs_.query(root_, path, attributes)) << path;
    EXPECT_FALSE(fs_.open(root_, path, HostOpenMode::kRead, handle)) << path;
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A host error reaches the drive model as an errno value and the trace by its Windows name.
TEST(WindowsErrors, AWin32ErrorIsMappedOnceAndNamedByItsWindowsName) {
  struct Case {
    unsigned long win32;
    int error_number;
    const char* name;
  };
  const Case cases[] = {{ERROR_FILE_NOT_FOUND, ENOENT, "ERROR_FILE_NOT_FOUND"},
                        {ERROR_SHARING_VIOLATION, EBUSY, "ERROR_SHARING_VIOLATION"},
                        {ERROR_ACCESS_DENIED, EACCES, "ERROR_ACCESS_DENIED"},
                        {ERROR_FILE_EXISTS, EEXIST, "ERROR_FILE_EXISTS"},
                        {ERROR_DISK_FULL, ENOSPC, "ERROR_DISK_FULL"},
                        {ERROR_LOCK_VIOLATION, EAGAIN, "ERROR_LOCK_VIOLATION"}};
  const trace::WindowsTraceOutput output;
  for (const Case& c : cases) {
    EXPECT_EQ(windows::errno_of(c.win32), c.error_number) << c.name;
    EXPECT_EQ(output.error_name(c.error_number), c.name);  // the last one mapped to it
  }
  EXPECT_EQ(windows::errno_of(ERROR_CRC), EIO);
  EXPECT_EQ(windows::errno_of(0xFFFF), EIO);  // no closer meaning
  EXPECT_EQ(windows::win32_error_name(0xFFFF), "Win32 error 65535");
}

}  // namespace
}  // namespace platform
