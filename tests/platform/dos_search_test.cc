// Directory searches: order, attribute masks, saved search records, error codes, and how often
// the host is asked for a listing.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/linux/posix_host_fs.h"
#include "platform/start/host_setup.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/laid_out_drive.h"
#include "tests/support/temp_drive.h"

using test_doubles::FaultPlan;

namespace platform {
namespace {

using test_support::DosOnDrive;
using test_support::TempDrive;

std::vector<std::string> search(Dos& dos, const std::string& pattern, std::uint8_t mask) {
  std::vector<std::string> found;
  SearchRecord record;
  for (bool more = dos.find_first(pattern, mask, record); more; more = dos.find_next(record)) {
    found.push_back(record.name);
  }
  return found;
}

// On the real host and in memory, where hidden and system bits are always stored.
class DosSearchOnEveryHost
    : public ::testing::TestWithParam<std::unique_ptr<test_support::LaidOutDrive> (*)()> {};

TEST_P(DosSearchOnEveryHost, ReturnsDotsFirstThenSortedNamesFilteredByMaskAndPattern) {
  const std::unique_ptr<test_support::LaidOutDrive> laid_out = GetParam()();
  test_support::LaidOutDrive& drive = *laid_out;
  drive.write_file("SUB/zeta.txt", "12345");
  drive.write_file("SUB/ALPHA.TXT", "");
  drive.write_file("SUB/README", "");
  drive.make_directory("SUB/C1CVN");
  drive.make_directory("SUB/C2CVN");
  drive.make_directory("SUB/XCVN");
  drive.write_file("SUB/C3CVN", "");
  const bool xattrs = drive.stores_attributes();
  if (xattrs) {
    drive.make_directory("SUB/HIDDIR");
    drive.set_dos_attributes("SUB/HIDDIR", 0x12);
    drive.write_file("SUB/HIDDEN.SYS", "");
    drive.set_dos_attributes("SUB/HIDDEN.SYS", 0x06);
    drive.write_file("SUB/RDONLY.TXT", "");
    drive.set_dos_attributes("SUB/RDONLY.TXT", 0x21);
  }
  Dos& dos = drive.dos("SUB");

  using Names = std::vector<std::string>;
  const Names all_files = xattrs ? Names{"ALPHA.TXT", "C3CVN", "RDONLY.TXT", "README", "ZETA.TXT"}
                                 : Names{"ALPHA.TXT", "C3CVN", "README", "ZETA.TXT"};
  EXPECT_EQ(search(dos, "*.*", 0x00), all_files);
  EXPECT_EQ(search(dos, "??CVN", 0x10), (Names{"C1CVN", "C2CVN", "C3CVN"}));
  EXPECT_EQ(search(dos, "*", 0x10),
            (Names{".", "..", "C1CVN", "C2CVN", "C3CVN", "README", "XCVN"}));
  const Names text_files =
      xattrs ? Names{"ALPHA.TXT", "RDONLY.TXT", "ZETA.TXT"} : Names{"ALPHA.TXT", "ZETA.TXT"};
  EXPECT_EQ(search(dos, "\\SUB\\*.TXT", 0x10), text_files);
  EXPECT_EQ(search(dos, "..", 0x10), (Names{".."}));
  if (xattrs) {
    // Hidden, system and directory bits must all be in the mask.
    EXPECT_EQ(search(dos, "HID*.*", 0x10), Names{});
    EXPECT_EQ(search(dos, "HID*.*", 0x12), (Names{"HIDDIR"}));
    EXPECT_EQ(search(dos, "HID*.*", 0x02), Names{});
    EXPECT_EQ(search(dos, "HID*.*", 0x06), (Names{"HIDDEN.SYS"}));
  }
  // The root has no "." and "..".
  EXPECT_EQ(search(dos, "\\*.*", 0x10), (Names{"SUB"}));

  SearchRecord record;
  ASSERT_TRUE(dos.find_first("Z*.*", 0, record));
  EXPECT_EQ(record.size, 5u);
  EXPECT_EQ(record.attribute, 0x20);
}

INSTANTIATE_TEST_SUITE_P(RealAndMemory, DosSearchOnEveryHost,
                         ::testing::Values(&test_support::real_drive, &test_support::memory_drive),
                         [](const auto& host) {
                           return std::string(host.index == 0 ? "Real" : "Memory");
                         });

TEST(DosSearch, ReportsNoMatchPastTheEndAndMissingDirectories) {
  TempDrive drive;
  drive.write_file("ONLY.TXT", "");
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  SearchRecord record;
  EXPECT_FALSE(dos.find_first("*.LD4", 0x10, record));
  EXPECT_EQ(dos.last_error(), kFileNotFound);
  EXPECT_FALSE(dos.find_first("\\NOPE\\*.*", 0x10, record));
  EXPECT_EQ(dos.last_error(), kPathNotFound);
  EXPECT_FALSE(dos.find_first("ONLY.TXT\\*.*", 0x10, record));
  EXPECT_EQ(dos.last_error(), kPathNotFound);
  ASSERT_TRUE(dos.find_first("*.*", 0x10, record));
  EXPECT_FALSE(dos.find_next(record));
  EXPECT_EQ(dos.last_error(), kNoMoreFiles);
  EXPECT_FALSE(dos.find_next(record));
  EXPECT_EQ(dos.last_error(), kNoMoreFiles);
}

TEST(DosSearch, SavedRecordsResumeWhateverRanInBetween) {
  TempDrive drive;
  for (const char* name : {"A/X1", "A/X2", "A/X3", "B/Y1", "B/Y2"}) {
    drive.write_file(name, "");
  }
  DosOnDrive host(drive);
  Dos& dos = host.dos();

  SearchRecord outer;
  ASSERT_TRUE(dos.find_first("\\A\\X*", 0, outer));
  ASSERT_EQ(outer.name, "X1");
  const SearchRecord saved = outer;

  // An inner search in another directory and a change of directory do not disturb it.
  ASSERT_TRUE(dos.change_directory("B"));
  EXPECT_EQ(search(dos, "*.*", 0), (std::vector<std::string>{"Y1", "Y2"}));
  ASSERT_TRUE(dos.find_next(outer));
  EXPECT_EQ(outer.name, "X2");

  SearchRecord again = saved;
  ASSERT_TRUE(dos.find_next(again));
  EXPECT_EQ(again.name, "X2");
  ASSERT_TRUE(dos.find_next(outer));
  EXPECT_EQ(outer.name, "X3");
  ASSERT_TRUE(dos.find_next(again));
  EXPECT_EQ(again.name, "X3");

  // A search goes on past an entry removed since it was returned.
  SearchRecord resumed = saved;
  ASSERT_TRUE(dos.remove("\\A\\X1"));
  ASSERT_TRUE(dos.find_next(resumed));
  EXPECT_EQ(resumed.name, "X2");
}

TEST(DosSearch, AHostThatFailsIsReportedNotTakenForAMissingEntry) {
  TempDrive drive;
  drive.write_file("C1CVN/SYBASRW.LD4", "");
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  SearchRecord record;
  host.faults().reset_counts();
  host.faults().fail(FaultPlan::once(2));  // the query of the one entry, after the listing
  EXPECT_FALSE(dos.find_first("\\??CVN", 0x10, record));
  EXPECT_EQ(dos.last_error(), kGeneralFailure);
  host.faults().clear_faults();
  ASSERT_TRUE(dos.find_first("\\??CVN", 0x10, record));
  EXPECT_EQ(record.name, "C1CVN");

  host.faults().reset_counts();
  host.faults().fail(FaultPlan::from(1));
  std::uint8_t attributes = 0;
  EXPECT_FALSE(dos.get_attributes("\\C1CVN\\SYBASRW.LD4", attributes));
  EXPECT_EQ(dos.last_error(), kGeneralFailure);
}

// Counts the listings and attribute queries that reach the host.
class CountingHostFs : public PosixHostFs {
 public:
  bool list_directory(int root, const std::string& path, std::vector<HostEntry>& out) override {
    ++listings[path];
    return PosixHostFs::list_directory(root, path, out);
  }
  bool query(int root, const std::string& path, HostAttributes& out) override {
    ++queries;
    return PosixHostFs::query(root, path, out);
  }
  bool query_listed(int root, const std::string& path, HostKind listed,
                    HostAttributes& out) override {
    ++queries;
    return PosixHostFs::query_listed(root, path, listed, out);
  }
  std::map<std::string, int> listings;
  int queries = 0;
};

TEST(DosSearch, AWalkReadsEachDirectoryOncePerVisit) {
  TempDrive drive;
  for (const char* name : {"A/A1/F", "A/A2/F", "B/F", "C/C1/C2/F"}) {
    drive.write_file(name, "");
  }
  CountingHostFs fs;
  std::string error;
  std::unique_ptr<Dos> dos = set_up_host(fs, {{"DOS_DRIVE_C", drive.root()}}, drive.root(), error);
  ASSERT_NE(dos, nullptr) << error;
  fs.listings.clear();

  // The walk of a tree, as the programs do it: enter, look for a few files, list the
  // subdirectories, enter each, go back up.
  std::vector<std::string> visited;
  std::function<void()> walk = [&] {
    visited.push_back(dos->full_current_directory());
    std::uint8_t attributes = 0;
    EXPECT_FALSE(dos->get_attributes("VXPLEX.LOD", attributes));
    std::vector<std::string> children;
    SearchRecord record;
    for (bool more = dos->find_first("*.*", 0x10, record); more; more = dos->find_next(record)) {
      if (record.attribute == 0x10 && record.name[0] != '.') {
        children.push_back(record.name);
      }
    }
    for (const std::string& child : children) {
      ASSERT_TRUE(dos->change_directory(child));
      walk();
      ASSERT_TRUE(dos->change_directory(".."));
    }
  };
  ASSERT_TRUE(dos->change_directory("\\"));
  walk();

  EXPECT_EQ(visited, (std::vector<std::string>{"C:\\", "C:\\A", "C:\\A\\A1", "C:\\A\\A2", "C:\\B",
                                               "C:\\C", "C:\\C\\C1", "C:\\C\\C1\\C2"}));
  for (const auto& [path, count] : fs.listings) {
    EXPECT_EQ(count, 1) << "listed " << count << " times: " << path;
  }
  EXPECT_EQ(fs.listings.size(), 8u);
  // Only entries a search considers are queried: every entry once.
  EXPECT_EQ(fs.queries, 11);
}

TEST(DosSearch, ADirectorySearchGivesTheDirectoriesOfAFullSearchAndReadsNoFile) {
  TempDrive drive;
  for (const char* name : {"SUB/ONE/F", "SUB/TWO/F", "SUB/A.TXT", "SUB/B.TXT", "SUB/C.DAT"}) {
    drive.write_file(name, "");
  }
  const bool xattrs = test_support::user_xattrs_supported();
  if (xattrs) {
    drive.make_directory("SUB/HIDDEN");
    drive.set_dos_attributes("SUB/HIDDEN", 0x12);
    drive.make_directory("SUB/ARCHIVE");
    drive.set_dos_attributes("SUB/ARCHIVE", 0x30);
  }
  CountingHostFs fs;
  std::string error;
  std::unique_ptr<Dos> dos =
      set_up_host(fs, {{"DOS_DRIVE_C", drive.root()}}, drive.host_path("SUB"), error);
  ASSERT_NE(dos, nullptr) << error;

  using Found = std::vector<std::pair<std::string, std::uint8_t>>;
  const auto directories_found = [&](SearchScope scope) {
    Found found;
    SearchRecord record;
    for (bool more = dos->find_first("*.*", 0x10, record, scope); more;
         more = dos->find_next(record)) {
      if ((record.attribute & 0x10) != 0) {
        found.emplace_back(record.name, record.attribute);
      }
    }
    return found;
  };
  const Found all = directories_found(SearchScope::kAllEntries);
  fs.queries = 0;
  EXPECT_EQ(directories_found(SearchScope::kDirectoriesOnly), all);
  // Each directory is asked about once (the hidden one too, to find it hidden); the three files
  // never are.
  EXPECT_EQ(fs.queries, xattrs ? 4 : 2);
}

}  // namespace
}  // namespace platform
