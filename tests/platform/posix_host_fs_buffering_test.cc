// The POSIX host's read-ahead and its held directory: what they keep must never show through as
// a wrong byte, a wrong position, a stale directory or a followed link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/posix_host_fs.h"
#include "tests/support/path_walks.h"
#include "tests/support/temp_drive.h"

namespace platform {
namespace {

using test_support::TempDrive;

std::string patterned(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  return data;
}

class PosixHostFsBufferingTest : public ::testing::TestWithParam<PosixHostFs::PathWalk> {
 protected:
  PosixHostFsBufferingTest() : fs_(GetParam()) { EXPECT_TRUE(fs_.open_root(drive_.root(), root_)); }

  TempDrive drive_;
  PosixHostFs fs_;
  int root_ = -1;
};

INSTANTIATE_TEST_SUITE_P(BothPathWalks, PosixHostFsBufferingTest, test_support::both_path_walks(),
                         test_support::path_walk_name);

// A file and its position kept in memory, changed by the same operations as the real handle.
struct FileModel {
  std::string data;
  std::size_t position = 0;

  std::string read(std::size_t count) {
    if (position >= data.size()) {
      return {};
    }
    const std::string got = data.substr(position, count);
    position += got.size();
    return got;
  }
  void write(const std::string& bytes) {
    if (data.size() < position) {
      data.resize(position, '\0');
    }
    data.replace(position, std::min(bytes.size(), data.size() - position), bytes);
    position += bytes.size();
  }
};

// Small and large reads, seeks from each origin, writes and truncations in a fixed pseudo-random
// order, so that every operation meets a read-ahead that is full, partly read or past the end.
TEST_P(PosixHostFsBufferingTest, ReadsSeeTheFileAtTheLogicalPositionWhateverCameBefore) {
  const std::size_t ahead = PosixHostFs::kReadAheadSize;
  FileModel model{patterned(3 * ahead + 1234), 0};
  drive_.write_file("F.BIN", model.data);
  HostHandle handle = -1;
  ASSERT_TRUE(fs_.open(root_, "F.BIN", HostOpenMode::kReadWrite, handle));

  std::minstd_rand random(20240611);
  const std::vector<std::size_t> read_sizes{1, 70, 245, 2048, ahead - 1, ahead, ahead + 3};
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const auto operation = random() % 10;
    std::int64_t position = -1;
    if (operation < 5) {
      const std::size_t count = read_sizes[random() % read_sizes.size()];
      std::string got(count, '\0');
      const long length = fs_.read(handle, got.data(), count);
      ASSERT_GE(length, 0);
      got.resize(static_cast<std::size_t>(length));
      ASSERT_EQ(got, model.read(count));
    } else if (operation == 5) {
      const auto offset = static_cast<std::int64_t>(random() % 600) - 300;
      const bool moves = static_cast<std::int64_t>(model.position) + offset >= 0;
      ASSERT_EQ(fs_.seek(handle, offset, HostSeek::kCurrent, position), moves);
      if (!moves) {
        position = static_cast<std::int64_t>(model.position);  // not moved; nothing to compare
      } else {
        model.position =
            static_cast<std::size_t>(static_cast<std::int64_t>(model.position) + offset);
      }
    } else if (operation == 6) {
      model.position = random() % (model.data.size() + 100);
      ASSERT_TRUE(
          fs_.seek(handle, static_cast<std::int64_t>(model.position), HostSeek::kSet, position));
    } else if (operation == 7) {
      const auto back = static_cast<std::int64_t>(random() % (model.data.size() + 1));
      ASSERT_TRUE(fs_.seek(handle, -back, HostSeek::kEnd, position));
      model.position = model.data.size() - static_cast<std::size_t>(back);
    } else if (operation == 8) {
      const std::string bytes(1 + random() % 300, static_cast<char>('A' + step % 26));
      ASSERT_EQ(fs_.write(handle, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
      model.write(bytes);
    } else {
      const std::size_t length = model.data.size() / 2 + random() % (model.data.size() / 2 + 2);
      ASSERT_TRUE(fs_.truncate(handle, static_cast<std::int64_t>(length)));
      model.data.resize(length, '\0');
    }
    if (operation >= 5 && operation <= 7) {
      ASSERT_EQ(position, static_cast<std::int64_t>(model.position));
    }
    if (step % 97 == 0) {
      ASSERT_TRUE(fs_.seek(handle, 0, HostSeek::kCurrent, position));
      ASSERT_EQ(position, static_cast<std::int64_t>(model.position));
    }
  }
  ASSERT_TRUE(fs_.close(handle));
  EXPECT_EQ(drive_.read_file("F.BIN"), model.data);
}

TEST_P(PosixHostFsBufferingTest, AWriteAfterASmallReadLandsRightAfterTheBytesRead) {
  const std::string data = patterned(PosixHostFs::kReadAheadSize * 2);
  drive_.write_file("F.BIN", data);
  HostHandle handle = -1;
  ASSERT_TRUE(fs_.open(root_, "F.BIN", HostOpenMode::kReadWrite, handle));
  char record[245];
  ASSERT_EQ(fs_.read(handle, record, sizeof record), 245);
  ASSERT_EQ(fs_.write(handle, "MARK", 4), 4);
  std::int64_t position = -1;
  ASSERT_TRUE(fs_.seek(handle, 0, HostSeek::kCurrent, position));
  EXPECT_EQ(position, 249);
  char next[3];
  ASSERT_EQ(fs_.read(handle, next, sizeof next), 3);
  EXPECT_EQ(std::string(next, 3), data.substr(249, 3));
  ASSERT_TRUE(fs_.close(handle));
  std::string expected = data;
  expected.replace(245, 4, "MARK");
  EXPECT_EQ(drive_.read_file("F.BIN"), expected);
}

TEST_P(PosixHostFsBufferingTest, AFailedSeekKeepsTheReadAheadAndThePosition) {
  const std::string data = patterned(1000);
  drive_.write_file("F.BIN", data);
  HostHandle handle = -1;
  ASSERT_TRUE(fs_.open(root_, "F.BIN", HostOpenMode::kRead, handle));
  char first[10];
  ASSERT_EQ(fs_.read(handle, first, sizeof first), 10);
  std::int64_t position = -1;
  EXPECT_FALSE(fs_.seek(handle, -11, HostSeek::kCurrent, position));
  EXPECT_EQ(fs_.last_errno(), EINVAL);
  char next[5];
  ASSERT_EQ(fs_.read(handle, next, sizeof next), 5);
  EXPECT_EQ(std::string(next, 5), data.substr(10, 5));
  ASSERT_TRUE(fs_.seek(handle, -15, HostSeek::kCurrent, position));
  EXPECT_EQ(position, 0);
  EXPECT_TRUE(fs_.close(handle));
}

HostAttributes queried(PosixHostFs& fs, int root, const std::string& path, bool& ok) {
  HostAttributes attributes;
  ok = fs.query(root, path, attributes);
  return attributes;
}

// The held directory is the one listed last; what this process renames or removes in it, or
// renames it to, shows at the next query.
TEST_P(PosixHostFsBufferingTest, QueriesFollowThisProcesssRenamesAndRemoves) {
  drive_.write_file("D/SUB/A.TXT", "a");
  drive_.write_file("D/SUB/B.TXT", "bb");
  std::vector<HostEntry> entries;
  ASSERT_TRUE(fs_.list_directory(root_, "D/SUB", entries));
  bool ok = false;
  EXPECT_EQ(queried(fs_, root_, "D/SUB/A.TXT", ok).size, 1u);
  ASSERT_TRUE(ok);

  ASSERT_TRUE(fs_.rename(root_, "D/SUB/A.TXT", "D/SUB/B.TXT"));
  EXPECT_EQ(queried(fs_, root_, "D/SUB/B.TXT", ok).size, 1u);
  EXPECT_TRUE(ok);
  queried(fs_, root_, "D/SUB/A.TXT", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(fs_.last_errno(), ENOENT);

  ASSERT_TRUE(fs_.remove(root_, "D/SUB/B.TXT"));
  queried(fs_, root_, "D/SUB/B.TXT", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(fs_.last_errno(), ENOENT);

  // The held directory's parent moves: its old path names nothing any more.
  drive_.write_file("D/SUB/C.TXT", "c");
  EXPECT_EQ(queried(fs_, root_, "D/SUB/C.TXT", ok).kind, HostKind::kFile);
  ASSERT_TRUE(fs_.rename(root_, "D", "E"));
  queried(fs_, root_, "D/SUB/C.TXT", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(fs_.last_errno(), ENOENT);
  EXPECT_EQ(queried(fs_, root_, "E/SUB/C.TXT", ok).kind, HostKind::kFile);
  EXPECT_TRUE(ok);
}

// Another process swaps the listed directory for a link out of the drive: the next listing
// refuses the link, and no query afterwards reaches anything through it or its old directory.
TEST_P(PosixHostFsBufferingTest, ADirectorySwappedForALinkIsNotReachedAgain) {
  TempDrive outside;
  outside.write_file("VICTIM.TXT", "victim");
  drive_.write_file("D/VICTIM.TXT", "mine");
  std::vector<HostEntry> entries;
  ASSERT_TRUE(fs_.list_directory(root_, "D", entries));
  bool ok = false;
  ASSERT_EQ(queried(fs_, root_, "D/VICTIM.TXT", ok).size, 4u);

  ASSERT_EQ(std::rename(drive_.host_path("D").c_str(), outside.host_path("MOVED").c_str()), 0);
  drive_.make_symlink("D", outside.root());
  EXPECT_FALSE(fs_.list_directory(root_, "D", entries));
  queried(fs_, root_, "D/VICTIM.TXT", ok);
  EXPECT_FALSE(ok);
  queried(fs_, root_, "D/VICTIM.TXT", ok);
  EXPECT_FALSE(ok) << "the directory moved out of the drive is not held any more";
}

// A directory that a listing reported is asked for its stored value only; one swapped for a
// link since gives the link's (none), never its target's.
TEST_P(PosixHostFsBufferingTest, AListedDirectoryIsQueriedWithoutFollowingALinkInItsPlace) {
  if (!test_support::user_xattrs_supported()) {
    GTEST_SKIP() << "no user extended attributes under $TMPDIR";
  }
  TempDrive outside;
  outside.make_directory("T");
  ASSERT_TRUE(outside.set_dos_attributes("T", 0x16));
  drive_.make_directory("P/D");
  ASSERT_TRUE(drive_.set_dos_attributes("P/D", 0x12));
  std::vector<HostEntry> entries;
  ASSERT_TRUE(fs_.list_directory(root_, "P", entries));
  HostAttributes attributes;
  ASSERT_TRUE(fs_.query_listed(root_, "P/D", HostKind::kDirectory, attributes));
  EXPECT_EQ(attributes.kind, HostKind::kDirectory);
  EXPECT_TRUE(attributes.has_stored);
  EXPECT_EQ(attributes.stored, 0x12);

  ASSERT_EQ(std::rename(drive_.host_path("P/D").c_str(), drive_.host_path("P/OLD").c_str()), 0);
  drive_.make_symlink("P/D", outside.host_path("T"));
  attributes = HostAttributes{};
  if (fs_.query_listed(root_, "P/D", HostKind::kDirectory, attributes)) {
    EXPECT_FALSE(attributes.has_stored && attributes.stored == 0x16);
  }
}

// An entry swapped back and forth between a file and a link to a file whose stored attributes
// differ: a query sees the file or the link itself, never the link's target.
TEST_P(PosixHostFsBufferingTest, AnEntrySwappedForALinkIsNeverFollowed) {
  if (!test_support::user_xattrs_supported()) {
    GTEST_SKIP() << "no user extended attributes under $TMPDIR";
  }
  TempDrive outside;
  outside.write_file("TARGET.TXT", std::string(777, 't'));
  ASSERT_TRUE(outside.set_dos_attributes("TARGET.TXT", 0x27));
  drive_.write_file("D/REAL.TMP", "real");
  ASSERT_TRUE(drive_.set_dos_attributes("D/REAL.TMP", 0x21));
  drive_.make_symlink("D/LINK.TMP", outside.host_path("TARGET.TXT"));
  const std::string entry = drive_.host_path("D/F.TXT");
  ASSERT_EQ(::link(drive_.host_path("D/REAL.TMP").c_str(), entry.c_str()), 0);

  std::atomic<bool> done = false;
  std::thread swapper([&] {
    const std::string real = drive_.host_path("D/REAL.TMP");
    const std::string link = drive_.host_path("D/LINK.TMP");
    const std::string swap = drive_.host_path("D/SWAP.TMP");
    while (!done) {
      // Swap F.TXT between the hard link of REAL.TMP and a copy of LINK.TMP.
      std::rename(link.c_str(), swap.c_str());
      ::symlink(outside.host_path("TARGET.TXT").c_str(), link.c_str());
      std::rename(swap.c_str(), entry.c_str());
      ::link(real.c_str(), swap.c_str());
      std::rename(swap.c_str(), entry.c_str());
    }
  });
  int files = 0;
  int others = 0;
  for (int i = 0; i < 20000; ++i) {
    HostAttributes attributes;
    if (!fs_.query(root_, "D/F.TXT", attributes)) {
      continue;  // gone for a moment, or replaced while looked at
    }
    EXPECT_NE(attributes.size, 777u);
    if (attributes.has_stored) {
      EXPECT_EQ(attributes.stored, 0x21);
    }
    (attributes.kind == HostKind::kFile ? files : others) += 1;
  }
  done = true;
  swapper.join();
  EXPECT_EQ(outside.read_file("TARGET.TXT"), std::string(777, 't'));
  EXPECT_GT(files + others, 0);
}

}  // namespace
}  // namespace platform
