// The HostFs contract, run over every HostFs: the real one under both of its path walks, and
// the memory host that the fuzzers and fast tests use in its place. A host joins by one line in
// the list of hosts at the end.
#include "platform/folder/host_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/windows/windows_host_fs.h"
#include "tests/windows/windows_temp_folder.h"
#else
#include "platform/linux/posix_host_fs.h"
#include "testing/memory_host_fs.h"
#include "tests/support/temp_drive.h"
#endif

namespace platform {
namespace {

// A host with one drive root, and the means to lay out entries in it behind its back.
class HostUnderTest {
 public:
  virtual ~HostUnderTest() = default;
  virtual HostFs& fs() = 0;
  virtual int root() const = 0;
  virtual void file(const std::string& path, const std::string& data) = 0;
  virtual void directory(const std::string& path) = 0;
  // A link, device or pipe; false where none can be made here.
  virtual bool other(const std::string& path) = 0;
  virtual void read_only(const std::string& path) = 0;
  // False where the host cannot store a value (no user xattrs).
  virtual bool stored(const std::string& path, std::uint8_t value) = 0;
  // Whether every entry has stored attributes of its own, as on Windows.
  virtual bool attributes_are_own() const { return false; }
};

#ifdef _WIN32
class WindowsHost : public HostUnderTest {
 public:
  WindowsHost() { EXPECT_TRUE(fs_.open_root(folder_.root(), root_)); }
  HostFs& fs() override { return fs_; }
  int root() const override { return root_; }
  void file(const std::string& path, const std::string& data) override {
    folder_.write_file(path, data);
  }
  void directory(const std::string& path) override { folder_.make_directory(path); }
  // A junction: Wine makes none (it refuses FSCTL_SET_REPARSE_POINT).
  bool other(const std::string& path) override {
    return folder_.make_junction(path, outside_.win32_path(""));
  }
  void read_only(const std::string& path) override {
    folder_.set_attributes(path, FILE_ATTRIBUTE_READONLY);
  }
  bool stored(const std::string& path, std::uint8_t value) override {
    folder_.set_attributes(path, value);
    return true;
  }
  bool attributes_are_own() const override { return true; }

 private:
  windows_tests::TempFolder folder_;
  windows_tests::TempFolder outside_;
  WindowsHostFs fs_;
  int root_ = -1;
};
#else
class PosixHost : public HostUnderTest {
 public:
  explicit PosixHost(PosixHostFs::PathWalk walk) : fs_(walk) {
    EXPECT_TRUE(fs_.open_root(drive_.root(), root_));
  }
  HostFs& fs() override { return fs_; }
  int root() const override { return root_; }
  void file(const std::string& path, const std::string& data) override {
    drive_.write_file(path, data);
  }
  void directory(const std::string& path) override { drive_.make_directory(path); }
  bool other(const std::string& path) override {
    drive_.make_symlink(path, "/");
    return true;
  }
  void read_only(const std::string& path) override { drive_.set_mode(path, 0444); }
  bool stored(const std::string& path, std::uint8_t value) override {
    return drive_.set_dos_attributes(path, value);
  }

 private:
  test_support::TempDrive drive_;
  PosixHostFs fs_;
  int root_ = -1;
};

class MemoryHost : public HostUnderTest {
 public:
  MemoryHost() {
    memory_.add_drive(kRoot);
    EXPECT_TRUE(memory_.open_root(kRoot, root_));
  }
  HostFs& fs() override { return memory_; }
  int root() const override { return root_; }
  void file(const std::string& path, const std::string& data) override {
    memory_.put_file(kRoot, path, data);
  }
  void directory(const std::string& path) override { memory_.put_directory(kRoot, path); }
  bool other(const std::string& path) override {
    memory_.put_other(kRoot, path);
    return true;
  }
  void read_only(const std::string& path) override {
    std::string data;
    memory_.file_data(kRoot, path, data);
    memory_.put_file(kRoot, path, data, false);
  }
  bool stored(const std::string& path, std::uint8_t value) override {
    return memory_.put_stored_attributes(kRoot, path, value);
  }

 private:
  static inline const std::string kRoot = "/m";
  test_doubles::MemoryHostFs memory_;
  int root_ = -1;
};
#endif

struct HostKindParam {
  const char* name;
  std::function<std::unique_ptr<HostUnderTest>()> make;
};

void PrintTo(const HostKindParam& kind, std::ostream* out) {
  *out << kind.name;
}

class HostFsContract : public ::testing::TestWithParam<HostKindParam> {
 protected:
  HostFsContract() : host_(GetParam().make()), fs_(host_->fs()), root_(host_->root()) {}

  std::vector<HostEntry> listed(const std::string& path) {
    std::vector<HostEntry> entries;
    EXPECT_TRUE(fs_.list_directory(root_, path, entries));
    std::sort(entries.begin(), entries.end(),
              [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
    return entries;
  }

  std::string contents(const std::string& path) {
    HostHandle handle = -1;
    EXPECT_TRUE(fs_.open(root_, path, HostOpenMode::kRead, handle));
    std::string data(256, '\0');
    const long got = fs_.read(handle, data.data(), data.size());
    EXPECT_GE(got, 0);
    EXPECT_TRUE(fs_.close(handle));
    data.resize(static_cast<std::size_t>(std::max(got, 0L)));
    return data;
  }

  std::unique_ptr<HostUnderTest> host_;
  HostFs& fs_;
  int root_;
};

TEST_P(HostFsContract, ListsEntriesWithTheirKinds) {
  host_->file("F.TXT", "abc");
  host_->directory("SUB");
  const bool other = host_->other("LINK");
  host_->file("SUB/INNER", "");
  std::vector<std::pair<std::string, HostKind>> expected = {{"F.TXT", HostKind::kFile}};
  if (other) {
    expected.emplace_back("LINK", HostKind::kOther);
  }
  expected.emplace_back("SUB", HostKind::kDirectory);
  std::vector<std::pair<std::string, HostKind>> found;
  for (const HostEntry& entry : listed("")) {
    found.emplace_back(entry.name, entry.kind);
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(listed("SUB").size(), 1u);

  std::vector<HostEntry> none;
  EXPECT_FALSE(fs_.list_directory(root_, "MISSING", none));
  EXPECT_EQ(fs_.last_errno(), ENOENT);
  EXPECT_FALSE(fs_.list_directory(root_, "F.TXT", none));
  EXPECT_EQ(fs_.last_errno(), ENOTDIR);
}

TEST_P(HostFsContract, QueriesKindSizeWriteBitAndStoredValue) {
  host_->file("F.TXT", "hello");
  host_->file("RO.TXT", "r");
  host_->read_only("RO.TXT");
  host_->directory("SUB");
  const bool other = host_->other("LINK");
  HostAttributes file;
  ASSERT_TRUE(fs_.query(root_, "F.TXT", file));
  EXPECT_EQ(file.kind, HostKind::kFile);
  EXPECT_EQ(file.size, 5u);
  EXPECT_TRUE(file.owner_writable);
  EXPECT_EQ(file.has_stored, host_->attributes_are_own());
  HostAttributes read_only;
  ASSERT_TRUE(fs_.query(root_, "RO.TXT", read_only));
  EXPECT_FALSE(read_only.owner_writable);
  HostAttributes directory;
  ASSERT_TRUE(fs_.query_listed(root_, "SUB", HostKind::kDirectory, directory));
  EXPECT_EQ(directory.kind, HostKind::kDirectory);
  HostAttributes link;
  if (other) {
    ASSERT_TRUE(fs_.query(root_, "LINK", link));
    EXPECT_EQ(link.kind, HostKind::kOther);
  }
  HostAttributes missing;
  EXPECT_FALSE(fs_.query(root_, "NONE", missing));
  EXPECT_EQ(fs_.last_errno(), ENOENT);

  if (!host_->stored("F.TXT", 0x27)) {
    GTEST_SKIP() << "no user extended attributes here; the memory host covers stored values";
  }
  ASSERT_TRUE(fs_.query(root_, "F.TXT", file));
  EXPECT_TRUE(file.has_stored);
  EXPECT_EQ(file.stored, 0x27);
  ASSERT_TRUE(fs_.store_attributes(root_, "SUB", 0x12));
  ASSERT_TRUE(fs_.query(root_, "SUB", directory));
  EXPECT_TRUE(directory.has_stored);
  EXPECT_EQ(directory.stored, 0x12);
}

TEST_P(HostFsContract, OpensByModeAndRefusesWhatIsNoFile) {
  host_->file("F.TXT", "old");
  host_->directory("SUB");
  const bool other = host_->other("LINK");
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
  if (other) {
    EXPECT_FALSE(fs_.open(root_, "LINK", HostOpenMode::kRead, handle));  // never through a link
  }

  ASSERT_TRUE(fs_.open(root_, "F.TXT", HostOpenMode::kCreateTruncate, handle));
  EXPECT_TRUE(fs_.close(handle));
  EXPECT_EQ(contents("F.TXT"), "");
  ASSERT_TRUE(fs_.open(root_, "NEW.TXT", HostOpenMode::kCreateNew, handle));
  EXPECT_TRUE(fs_.close(handle));
  EXPECT_EQ(listed("").size(), other ? 4u : 3u);
}

TEST_P(HostFsContract, ReadsWritesSeeksAndCutsThroughAHandle) {
  HostHandle handle = -1;
  ASSERT_TRUE(fs_.open(root_, "F.TXT", HostOpenMode::kCreateNew, handle));
  ASSERT_EQ(fs_.write(handle, "0123456789", 10), 10);
  std::int64_t position = 0;
  ASSERT_TRUE(fs_.seek(handle, 2, HostSeek::kSet, position));
  EXPECT_EQ(position, 2);
  char buffer[4] = {};
  ASSERT_EQ(fs_.read(handle, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "234");
  ASSERT_TRUE(fs_.seek(handle, -1, HostSeek::kCurrent, position));
  EXPECT_EQ(position, 4);
  ASSERT_TRUE(fs_.truncate(handle, 6));
  ASSERT_TRUE(fs_.seek(handle, 0, HostSeek::kEnd, position));
  EXPECT_EQ(position, 6);
  EXPECT_EQ(fs_.read(handle, buffer, 3), 0);
  EXPECT_TRUE(fs_.sync(handle));
  EXPECT_TRUE(fs_.close(handle));
  EXPECT_EQ(contents("F.TXT"), "012345");

  ASSERT_TRUE(fs_.open(root_, "F.TXT", HostOpenMode::kRead, handle));
  EXPECT_EQ(fs_.write(handle, "x", 1), -1);  // a read-only handle takes no writes
  EXPECT_TRUE(fs_.close(handle));
  EXPECT_EQ(fs_.read(handle, buffer, 1), -1);  // a closed handle is gone
  EXPECT_EQ(fs_.last_errno(), EBADF);
  EXPECT_EQ(contents("F.TXT"), "012345");
}

TEST_P(HostFsContract, ShareLocksAreSeenFromOtherHandlesOnly) {
  host_->file("F.TXT", "data");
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
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(second, ShareLock::kDenyRead, held));
  EXPECT_FALSE(held);
  EXPECT_TRUE(fs_.close(first));
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(second, ShareLock::kDenyWrite, held));
  EXPECT_FALSE(held);  // released with its handle
  EXPECT_TRUE(fs_.close(second));
}

TEST_P(HostFsContract, RemovesAndRenamesOverAnExistingFile) {
  host_->file("A.TXT", "a");
  host_->file("B.TXT", "b");
  host_->directory("SUB");
  ASSERT_TRUE(fs_.rename(root_, "A.TXT", "B.TXT"));
  EXPECT_EQ(contents("B.TXT"), "a");
  ASSERT_TRUE(fs_.rename(root_, "B.TXT", "SUB/C.TXT"));
  EXPECT_EQ(contents("SUB/C.TXT"), "a");
  EXPECT_EQ(listed("").size(), 1u);
  EXPECT_FALSE(fs_.rename(root_, "NONE", "D.TXT"));
  EXPECT_EQ(fs_.last_errno(), ENOENT);
  ASSERT_TRUE(fs_.remove(root_, "SUB/C.TXT"));
  EXPECT_TRUE(listed("SUB").empty());
  EXPECT_FALSE(fs_.remove(root_, "SUB/C.TXT"));
  EXPECT_EQ(fs_.last_errno(), ENOENT);
}

TEST_P(HostFsContract, RefusesPathsThatLeaveTheRoot) {
  host_->file("F.TXT", "data");
  HostAttributes attributes;
  HostHandle handle = -1;
  for (const char* path : {"..", "../F.TXT", "./F.TXT", "/F.TXT", "SUB//F.TXT"}) {
    EXPECT_FALSE(fs_.query(root_, path, attributes)) << path;
    EXPECT_FALSE(fs_.open(root_, path, HostOpenMode::kRead, handle)) << path;
  }
}

const HostKindParam kHosts[] = {
#ifdef _WIN32
    {"Windows", [] { return std::make_unique<WindowsHost>(); }},
#else
    {"PosixOpenat2", [] { return std::make_unique<PosixHost>(PosixHostFs::PathWalk::kOpenat2); }},
    {"PosixComponentByComponent",
     [] { return std::make_unique<PosixHost>(PosixHostFs::PathWalk::kComponentByComponent); }},
    {"Memory", [] { return std::make_unique<MemoryHost>(); }},
#endif
};

INSTANTIATE_TEST_SUITE_P(EveryHost, HostFsContract, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<HostKindParam>& host) {
                           return std::string(host.param.name);
                         });

}  // namespace
}  // namespace platform
