#include "platform/linux/posix_host_fs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/path_walks.h"
#include "tests/support/temp_drive.h"

namespace platform {
namespace {

using test_support::TempDrive;

class PosixHostFsTest : public ::testing::TestWithParam<PosixHostFs::PathWalk> {
 protected:
  PosixHostFsTest() : fs_(GetParam()) { EXPECT_TRUE(fs_.open_root(drive_.root(), root_)); }

  bool opens(const std::string& path, HostOpenMode mode) {
    HostHandle handle = -1;
    if (!fs_.open(root_, path, mode, handle)) {
      return false;
    }
    fs_.close(handle);
    return true;
  }

  std::string read_all(HostHandle handle) {
    std::string data(256, '\0');
    const long got = fs_.read(handle, data.data(), data.size());
    EXPECT_GE(got, 0);
    data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return data;
  }

  TempDrive drive_;
  PosixHostFs fs_;
  int root_ = -1;
};

INSTANTIATE_TEST_SUITE_P(BothPathWalks, PosixHostFsTest, test_support::both_path_walks(),
                         test_support::path_walk_name);

TEST_P(PosixHostFsTest, NothingIsReachedThroughALinkOrOutsideTheRoot) {
  TempDrive outside;  // a sacrificial directory that must come out untouched
  outside.write_file("VICTIM.TXT", "victim");
  const std::string outside_name = outside.root().substr(outside.root().rfind('/') + 1);
  const auto outside_before = outside.snapshot();
  drive_.write_file("REAL.TXT", "real");
  drive_.make_directory("SUB");
  drive_.make_symlink("OUT", outside.root());
  drive_.make_symlink("UP", "..");
  drive_.make_symlink("LOOP", "LOOP");
  drive_.make_symlink("LINK.TXT", outside.host_path("VICTIM.TXT"));
  drive_.make_symlink("SUB/INNER", "../REAL.TXT");

  const std::vector<std::string> through_a_directory{
      "OUT/VICTIM.TXT", "UP/" + outside_name + "/VICTIM.TXT", "../" + outside_name + "/VICTIM.TXT",
      outside.host_path("VICTIM.TXT"), "LOOP/X"};
  std::vector<std::string> paths = through_a_directory;
  for (const char* path : {"LOOP", "LINK.TXT", "SUB/INNER", "SUB/../REAL.TXT", "./REAL.TXT",
                           "SUB//REAL.TXT", "REAL.TXT/"}) {
    paths.emplace_back(path);
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    for (HostOpenMode mode : {HostOpenMode::kRead, HostOpenMode::kReadWrite,
                              HostOpenMode::kCreateTruncate, HostOpenMode::kCreateNew}) {
      EXPECT_FALSE(opens(path, mode));
    }
    std::vector<HostEntry> entries;
    EXPECT_FALSE(fs_.list_directory(root_, path, entries));
    EXPECT_FALSE(fs_.store_attributes(root_, path, 0x21));
  }
  // Removing or renaming over a link itself follows nothing; going through one must fail.
  for (const std::string& path : through_a_directory) {
    EXPECT_FALSE(fs_.remove(root_, path)) << path;
    EXPECT_FALSE(fs_.rename(root_, path, "STOLEN.TXT")) << path;
    EXPECT_FALSE(fs_.rename(root_, "REAL.TXT", path)) << path;
  }
  EXPECT_EQ(outside.snapshot(), outside_before);
  EXPECT_EQ(outside.dos_attribute_value("VICTIM.TXT"), std::nullopt);
  EXPECT_EQ(drive_.read_file("REAL.TXT"), "real");

  HostAttributes attributes;
  for (const char* link : {"LINK.TXT", "OUT", "LOOP"}) {
    ASSERT_TRUE(fs_.query(root_, link, attributes)) << link;
    EXPECT_EQ(attributes.kind, HostKind::kOther) << link;
  }
  EXPECT_FALSE(fs_.query(root_, "OUT/VICTIM.TXT", attributes));
}

TEST_P(PosixHostFsTest, AFifoIsNeverOpenedAndNeverBlocks) {
  drive_.make_fifo("PIPE");
  const auto start = std::chrono::steady_clock::now();
  for (HostOpenMode mode : {HostOpenMode::kRead, HostOpenMode::kReadWrite,
                            HostOpenMode::kCreateTruncate, HostOpenMode::kCreateNew}) {
    EXPECT_FALSE(opens("PIPE", mode));
  }
  HostAttributes attributes;
  ASSERT_TRUE(fs_.query(root_, "PIPE", attributes));
  EXPECT_EQ(attributes.kind, HostKind::kOther);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_P(PosixHostFsTest, ListsKindsWithoutDotEntries) {
  drive_.write_file("A.TXT", "");
  drive_.make_directory("DIR");
  drive_.make_symlink("LNK", "A.TXT");
  drive_.make_fifo("PIPE");
  std::vector<HostEntry> entries;
  ASSERT_TRUE(fs_.list_directory(root_, "", entries));
  std::map<std::string, HostKind> kinds;
  for (const HostEntry& entry : entries) {
    kinds[entry.name] = entry.kind;
  }
  const std::map<std::string, HostKind> expected{{"A.TXT", HostKind::kFile},
                                                 {"DIR", HostKind::kDirectory},
                                                 {"LNK", HostKind::kOther},
                                                 {"PIPE", HostKind::kOther}};
  EXPECT_EQ(kinds, expected);
}

TEST_P(PosixHostFsTest, OpenModes) {
  drive_.write_file("OLD.TXT", "old content");
  HostHandle handle = -1;
  EXPECT_FALSE(fs_.open(root_, "MISSING", HostOpenMode::kRead, handle));
  EXPECT_EQ(fs_.last_errno(), ENOENT);
  EXPECT_FALSE(fs_.open(root_, "OLD.TXT", HostOpenMode::kCreateNew, handle));
  EXPECT_EQ(fs_.last_errno(), EEXIST);
  drive_.make_directory("DIR");
  EXPECT_FALSE(fs_.open(root_, "DIR", HostOpenMode::kRead, handle));

  ASSERT_TRUE(fs_.open(root_, "OLD.TXT", HostOpenMode::kRead, handle));
  EXPECT_EQ(fs_.write(handle, "x", 1), -1);
  EXPECT_EQ(read_all(handle), "old content");
  EXPECT_TRUE(fs_.close(handle));

  ASSERT_TRUE(fs_.open(root_, "OLD.TXT", HostOpenMode::kCreateTruncate, handle));
  EXPECT_EQ(read_all(handle), "");
  EXPECT_TRUE(fs_.close(handle));
  EXPECT_EQ(drive_.read_file("OLD.TXT"), "");

  const mode_t mask = ::umask(022);
  ASSERT_TRUE(fs_.open(root_, "DIR/NEW.TXT", HostOpenMode::kCreateNew, handle));
  ::umask(mask);
  EXPECT_TRUE(fs_.close(handle));
  struct stat info {};
  ASSERT_EQ(::stat(drive_.host_path("DIR/NEW.TXT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_P(PosixHostFsTest, ReadsSeeBufferedWritesAndSeeksFlushThem) {
  HostHandle handle = -1;
  ASSERT_TRUE(fs_.open(root_, "F.BIN", HostOpenMode::kCreateNew, handle));
  ASSERT_EQ(fs_.write(handle, "hello", 5), 5);
  ASSERT_EQ(fs_.write(handle, " world", 6), 6);
  std::int64_t position = -1;
  ASSERT_TRUE(fs_.seek(handle, 6, HostSeek::kSet, position));
  EXPECT_EQ(position, 6);
  EXPECT_EQ(drive_.read_file("F.BIN"), "hello world");
  ASSERT_EQ(fs_.write(handle, "W", 1), 1);
  ASSERT_TRUE(fs_.seek(handle, 0, HostSeek::kSet, position));
  EXPECT_EQ(read_all(handle), "hello World");
  ASSERT_TRUE(fs_.truncate(handle, 5));
  ASSERT_TRUE(fs_.seek(handle, 0, HostSeek::kEnd, position));
  EXPECT_EQ(position, 5);
  EXPECT_TRUE(fs_.close(handle));
  EXPECT_EQ(drive_.read_file("F.BIN"), "hello");
  EXPECT_EQ(fs_.read(handle, &position, 1), -1);
  EXPECT_EQ(fs_.last_errno(), EBADF);
}

// The file size limit makes the kernel refuse the buffered bytes only when they are written out.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST_P(PosixHostFsTest, AFailureOfBufferedWritesIsReportedByCloseAndSync) {
  const std::string record(100, 'r');
  for (bool by_sync : {false, true}) {
    SCOPED_TRACE(by_sync ? "sync" : "close");
    HostHandle handle = -1;
    ASSERT_TRUE(fs_.open(root_, "BIG.BIN", HostOpenMode::kCreateTruncate, handle));
    {
      FileSizeLimit limit(1000);
      for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(fs_.write(handle, record.data(), record.size()), 100);
      }
      if (by_sync) {
        EXPECT_FALSE(fs_.sync(handle));
        EXPECT_EQ(fs_.last_errno(), EFBIG);
      }
      const bool closed = fs_.close(handle);
      EXPECT_EQ(closed, by_sync);  // a failure is reported once, by the call that saw it
      if (!by_sync) {
        EXPECT_EQ(fs_.last_errno(), EFBIG);
      }
    }
    EXPECT_EQ(fs_.read(handle, nullptr, 0), -1) << "the handle is released";
  }
}

TEST_P(PosixHostFsTest, AWriteLargerThanTheBufferFailsAtOnce) {
  HostHandle handle = -1;
  ASSERT_TRUE(fs_.open(root_, "BIG.BIN", HostOpenMode::kCreateTruncate, handle));
  const std::string big(PosixHostFs::kWriteBufferSize * 2, 'b');
  {
    FileSizeLimit limit(1000);
    EXPECT_EQ(fs_.write(handle, big.data(), big.size()), -1);
    EXPECT_EQ(fs_.last_errno(), EFBIG);
  }
  EXPECT_TRUE(fs_.close(handle));
}

TEST_P(PosixHostFsTest, ShareLocksAreSeenFromAnotherOpenOnly) {
  drive_.write_file("SHARED.DAT", "data");
  HostHandle first = -1;
  HostHandle second = -1;
  ASSERT_TRUE(fs_.open(root_, "SHARED.DAT", HostOpenMode::kRead, first));
  ASSERT_TRUE(fs_.open(root_, "SHARED.DAT", HostOpenMode::kReadWrite, second));
  ASSERT_TRUE(fs_.take_share_lock(first, ShareLock::kDenyWrite));

  bool held = false;
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(second, ShareLock::kDenyWrite, held));
  EXPECT_TRUE(held);
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(second, ShareLock::kDenyRead, held));
  EXPECT_FALSE(held);
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(first, ShareLock::kDenyWrite, held));
  EXPECT_FALSE(held) << "a handle's own lock is not someone else's";

  ASSERT_TRUE(fs_.close(first));
  ASSERT_TRUE(fs_.share_lock_held_elsewhere(second, ShareLock::kDenyWrite, held));
  EXPECT_FALSE(held);
  EXPECT_TRUE(fs_.close(second));
  EXPECT_EQ(drive_.read_file("SHARED.DAT"), "data");
}

TEST_P(PosixHostFsTest, RenameReplacesAndRemoveDeletesFilesOnly) {
  drive_.write_file("A/NEW.TMP", "new");
  drive_.write_file("B/OLD.DAT", "old");
  ASSERT_TRUE(fs_.rename(root_, "A/NEW.TMP", "B/OLD.DAT"));
  EXPECT_FALSE(drive_.exists("A/NEW.TMP"));
  EXPECT_EQ(drive_.read_file("B/OLD.DAT"), "new");
  EXPECT_FALSE(fs_.rename(root_, "A/NEW.TMP", "B/X"));
  EXPECT_EQ(fs_.last_errno(), ENOENT);

  EXPECT_FALSE(fs_.remove(root_, "B"));
  EXPECT_TRUE(fs_.remove(root_, "B/OLD.DAT"));
  EXPECT_FALSE(drive_.exists("B/OLD.DAT"));
}

TEST_P(PosixHostFsTest, QueryReportsKindOwnerWriteBitAndSize) {
  drive_.write_file("RO.TXT", "");
  drive_.set_mode("RO.TXT", 0444);
  drive_.write_file("RW.TXT", "12345");
  drive_.make_directory("DIR");
  drive_.set_mode("DIR", 0555);
  HostAttributes attributes;
  ASSERT_TRUE(fs_.query(root_, "RO.TXT", attributes));
  EXPECT_EQ(attributes.kind, HostKind::kFile);
  EXPECT_FALSE(attributes.owner_writable);
  ASSERT_TRUE(fs_.query(root_, "RW.TXT", attributes));
  EXPECT_TRUE(attributes.owner_writable);
  EXPECT_EQ(attributes.size, 5u);
  ASSERT_TRUE(fs_.query(root_, "DIR", attributes));
  EXPECT_EQ(attributes.kind, HostKind::kDirectory);
  ASSERT_TRUE(fs_.query(root_, "", attributes));
  EXPECT_EQ(attributes.kind, HostKind::kDirectory);
  EXPECT_FALSE(fs_.query(root_, "MISSING", attributes));
  EXPECT_EQ(fs_.last_errno(), ENOENT);
}

TEST_P(PosixHostFsTest, StoredAttributeValues) {
  if (!test_support::user_xattrs_supported()) {
    GTEST_SKIP() << "no user extended attributes under $TMPDIR";
  }
  struct Case {
    std::string value;
    bool has_stored;
    std::uint8_t stored;
  };
  const std::vector<Case> cases{
      {"0x20", true, 0x20},
      {"0x21", true, 0x21},
      {"0x7", true, 0x07},
      {"0xA1", true, 0xA1},
      {"0x27 trailing", true, 0x27},
      {std::string("0x22\0\0\x03\x00\x04", 9), true, 0x22},  // Samba's blob after the text
      {"0x121", true, 0x21},                                 // only the low byte is kept
      {"0x", false, 0},
      {"20", false, 0},
      {"0X20", false, 0},
      {"0xg1", false, 0},
      {"", false, 0},
  };
  drive_.write_file("F.TXT", "");
  const std::string host = drive_.host_path("F.TXT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(::setxattr(host.c_str(), "user.DOSATTRIB", c.value.data(), c.value.size(), 0), 0);
    HostAttributes attributes;
    ASSERT_TRUE(fs_.query(root_, "F.TXT", attributes));
    EXPECT_EQ(attributes.has_stored, c.has_stored);
    if (c.has_stored) {
      EXPECT_EQ(attributes.stored, c.stored);
    }
  }
}

TEST_P(PosixHostFsTest, StoresAttributesInTheSharedTextForm) {
  if (!test_support::user_xattrs_supported()) {
    GTEST_SKIP() << "no user extended attributes under $TMPDIR";
  }
  drive_.write_file("F.TXT", "");
  drive_.make_directory("D");
  HostAttributes attributes;
  ASSERT_TRUE(fs_.query(root_, "F.TXT", attributes));
  EXPECT_FALSE(attributes.has_stored);

  ASSERT_TRUE(fs_.store_attributes(root_, "F.TXT", 0x23));
  EXPECT_EQ(drive_.dos_attribute_value("F.TXT"), "0x23");
  ASSERT_TRUE(fs_.query(root_, "F.TXT", attributes));
  EXPECT_TRUE(attributes.has_stored);
  EXPECT_EQ(attributes.stored, 0x23);

  ASSERT_TRUE(fs_.store_attributes(root_, "D", 0x12));
  ASSERT_TRUE(fs_.query(root_, "D", attributes));
  EXPECT_EQ(attributes.stored, 0x12);
  EXPECT_EQ(attributes.kind, HostKind::kDirectory);
}

TEST(PosixHostFsRoot, ARootReachedThroughALinkIsFine) {
  TempDrive drive;
  drive.write_file("REAL/F.TXT", "x");
  drive.make_symlink("ALIAS", "REAL");
  PosixHostFs fs;
  int root = -1;
  ASSERT_TRUE(fs.open_root(drive.host_path("ALIAS"), root));
  EXPECT_EQ(fs.root_path(root), drive.host_path("ALIAS"));
  HostAttributes attributes;
  ASSERT_TRUE(fs.query(root, "F.TXT", attributes));
  EXPECT_EQ(attributes.kind, HostKind::kFile);
  EXPECT_FALSE(fs.open_root(drive.host_path("REAL/F.TXT"), root));
  EXPECT_EQ(fs.last_errno(), ENOTDIR);
}

}  // namespace
}  // namespace platform
