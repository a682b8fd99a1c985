#include "retire/tree_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/scripted_console.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

namespace {

using retire::NO_NODE;
using test_support::TempDrive;

// Walks drive C: from its root as a run does, recording the full current directory at every
// visit.
struct Walk {
  explicit Walk(const TempDrive& drive, const std::string& start = "")
      : dos(drive, start), state(dos.dos(), console) {}

  std::vector<std::string> run() {
    state.node_table.nodes[0] = retire::Node{"\\", NO_NODE, NO_NODE};
    retire::walk_tree(state, state.node_table.root_node, [this](retire::RunState& s) {
      visits.push_back(s.dos.full_current_directory());
    });
    return visits;
  }

  test_support::DosOnDrive dos;
  test_doubles::ScriptedConsole console;
  retire::RunState state;
  std::vector<std::string> visits;
};

TEST(TreeWalk, VisitsPreOrderInSearchOrderAndEndsInTheRoot) {
  TempDrive drive;
  drive.make_directory("D");
  drive.make_directory("A/C");
  drive.make_directory("A/B");
  drive.write_file("A/FILE.TXT", "x");
  drive.write_file("ROOT.TXT", "x");
  Walk walk(drive, "D");
  EXPECT_EQ(walk.run(),
            (std::vector<std::string>{"C:\\", "C:\\A", "C:\\A\\B", "C:\\A\\C", "C:\\D"}));
  EXPECT_EQ(walk.dos.dos().full_current_directory(), "C:\\");
}

TEST(TreeWalk, EmptyRootIsScannedAlone) {
  TempDrive drive;
  Walk walk(drive);
  EXPECT_EQ(walk.run(), std::vector<std::string>{"C:\\"});
  EXPECT_EQ(walk.state.node_table.next_free_node, 1u);
  EXPECT_EQ(walk.state.node_table.nodes[0].first_child, NO_NODE);
}

TEST(TreeWalk, NodesOfAFinishedSubtreeAreReused) {
  TempDrive drive;
  drive.make_directory("A/B");
  drive.make_directory("A/C");
  drive.make_directory("D/E");
  Walk walk(drive);
  walk.run();
  const retire::NodeTable& table = walk.state.node_table;
  // The root's children are 1 (A) and 2 (D); A's children took 3 and 4, and D's child E
  // took 3 again once A was done.
  EXPECT_EQ(table.nodes[0].first_child, 1u);
  EXPECT_EQ(table.nodes[1].next_sibling, 2u);
  EXPECT_EQ(table.nodes[2].first_child, 3u);
  EXPECT_EQ(table.nodes[3].name, "E");
  EXPECT_EQ(table.nodes[4].name, "C");
  EXPECT_EQ(table.next_free_node, 3u);
}

TEST(TreeWalk, OnlyPlainDirectoriesAreWalked) {
  if (!test_support::user_xattrs_supported()) {
    GTEST_SKIP() << "no user extended attributes under $TMPDIR";
  }
  TempDrive drive;
  for (const char* name : {"HIDDEN", "READONLY", "ARCHIVED", "SYSTEM", "PLAIN"}) {
    drive.make_directory(std::string(name) + "/BELOW");
  }
  ASSERT_TRUE(drive.set_dos_attributes("HIDDEN", 0x02));
  ASSERT_TRUE(drive.set_dos_attributes("READONLY", 0x01));
  ASSERT_TRUE(drive.set_dos_attributes("ARCHIVED", 0x20));
  ASSERT_TRUE(drive.set_dos_attributes("SYSTEM", 0x04));
  Walk walk(drive);
  EXPECT_EQ(walk.run(), (std::vector<std::string>{"C:\\", "C:\\PLAIN", "C:\\PLAIN\\BELOW"}));
}

TEST(TreeWalk, ManySiblingsGrowTheTableAndKeepTheirOrder) {
  constexpr int kSiblings = 20000;
  TempDrive drive;
  char name[16];
  for (int i = 0; i < kSiblings; ++i) {
    std::snprintf(name, sizeof name, "D%05d", i);
    drive.make_directory(name);
  }
  drive.make_directory("D19999/LAST");
  Walk walk(drive);
  const std::vector<std::string> visits = walk.run();
  ASSERT_EQ(visits.size(), static_cast<std::size_t>(kSiblings) + 2);
  EXPECT_EQ(visits[1], "C:\\D00000");
  EXPECT_EQ(visits[1000], "C:\\D00999");
  EXPECT_EQ(visits[1001], "C:\\D01000");
  EXPECT_EQ(visits[kSiblings], "C:\\D19999");
  EXPECT_EQ(visits[kSiblings + 1], "C:\\D19999\\LAST");
  EXPECT_GT(walk.state.node_table.nodes.size(), static_cast<std::size_t>(kSiblings));
  EXPECT_EQ(walk.dos.dos().full_current_directory(), "C:\\");
}

// Names of eight characters, so that DEEP lies 60 characters below the root.
constexpr const char* kDeep = "D1234567/D2234567/D3234567/D4234567/D5234567/D6234567/E12345";
constexpr const char* kDeepDos =
    "C:\\D1234567\\D2234567\\D3234567\\D4234567\\D5234567\\D6234567\\E12345";

TEST(TreeWalk, ADirectoryThatCannotBeEnteredIsPassedOver) {
  TempDrive drive;
  // AAAAAAAA would lie 69 characters below the root, beyond what DOS can make current; B fits.
  drive.make_directory(std::string(kDeep) + "/AAAAAAAA");
  drive.make_directory(std::string(kDeep) + "/B");
  drive.make_directory("Z");
  Walk walk(drive);
  const std::vector<std::string> visits = walk.run();
  ASSERT_GE(visits.size(), 9u);
  // The deep directory is visited once, then its child B; the walk climbs back and goes on.
  EXPECT_EQ(visits[7], kDeepDos);
  EXPECT_EQ(visits[8], std::string(kDeepDos) + "\\B");
  EXPECT_EQ(visits.back(), "C:\\Z");
  EXPECT_EQ(visits.size(), 10u);
  EXPECT_EQ(walk.dos.dos().full_current_directory(), "C:\\");
}

TEST(TreeWalk, ADirectoryWithoutPermissionsDoesNotDerailTheWalk) {
  if (test_support::running_as_root()) {
    GTEST_SKIP() << "root enters a directory of mode 0 all the same";
  }
  TempDrive drive;
  drive.make_directory("A/LOCKED/BELOW");
  drive.make_directory("A/M");
  drive.make_directory("Z");
  drive.set_mode("A/LOCKED", 0);
  Walk walk(drive);
  std::vector<std::string> visits = walk.run();
  drive.set_mode("A/LOCKED", 0700);
  // Whether LOCKED itself counts as visited is the drive's affair; nothing below it is, the
  // parent is not scanned twice, and the siblings follow.
  std::erase(visits, "C:\\A\\LOCKED");
  EXPECT_EQ(visits, (std::vector<std::string>{"C:\\", "C:\\A", "C:\\A\\M", "C:\\Z"}));
  EXPECT_EQ(walk.dos.dos().full_current_directory(), "C:\\");
}

TEST(TreeWalk, AnActionThatEndsTheRunStopsTheWalkWhereItIs) {
  TempDrive drive;
  drive.make_directory("A/B");
  drive.make_directory("C");
  Walk walk(drive);
  std::vector<std::string> visits;
  walk.state.node_table.nodes[0] = retire::Node{"\\", NO_NODE, NO_NODE};
  retire::walk_tree(walk.state, 0, [&visits](retire::RunState& s) {
    visits.push_back(s.dos.full_current_directory());
    if (visits.back() == "C:\\A\\B") {
      s.exit_code = 2;
    }
  });
  EXPECT_EQ(visits, (std::vector<std::string>{"C:\\", "C:\\A", "C:\\A\\B"}));
  EXPECT_EQ(walk.dos.dos().full_current_directory(), "C:\\A\\B");
}

TEST(TreeWalk, SubdirectoryEnumerationListsDotEntriesAndOnlyPlainDirectories) {
  TempDrive drive;
  drive.make_directory("A/SUB");
  drive.write_file("A/FILE.TXT", "x");
  test_support::DosOnDrive dos(drive, "A");
  platform::SearchRecord search;
  std::vector<std::string> names;
  std::string name;
  for (bool found = retire::first_subdirectory(dos.dos(), search, name); found;
       found = retire::next_subdirectory(dos.dos(), search, name)) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "SUB"}));
}

}  // namespace
