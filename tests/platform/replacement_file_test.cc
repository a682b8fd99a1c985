#include "platform/runtime/replacement_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/dos_on_drive.h"
#include "tests/support/fault_sweep_driver.h"
#include "tests/support/temp_drive.h"

using test_doubles::FaultKind;
using test_doubles::FaultPlan;

namespace platform {
namespace {

using test_support::DosOnDrive;
using test_support::TempDrive;

bool write_text(Dos& dos, FileHandle handle, const std::string& text) {
  return dos.write(handle, text.data(), text.size());
}

TEST(ReplacementFile, KeepPutsTheNewContentInPlaceUnderTheOldHostName) {
  TempDrive drive;
  drive.write_file("Cvn/Start.ld4", "old");
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  {
    ReplacementFile replacement(dos);
    ASSERT_TRUE(replacement.begin("\\CVN\\START.LD4"));
    ASSERT_TRUE(write_text(dos, replacement.handle(), "new content"));
    EXPECT_EQ(*drive.read_file("Cvn/Start.ld4"), "old");  // untouched until kept
    ASSERT_TRUE(replacement.keep(ReplacedAttributes::kCreated));
  }
  EXPECT_EQ(drive.list("Cvn"), (std::vector<std::string>{"Start.ld4"}));
  EXPECT_EQ(*drive.read_file("Cvn/Start.ld4"), "new content");
  std::uint8_t attributes = 0;
  ASSERT_TRUE(dos.get_attributes("CVN\\START.LD4", attributes));
  EXPECT_EQ(attributes, attribute::kArchive);
  EXPECT_EQ(dos.open_handle_count(), 0u);

  // A target in the current directory, named without a directory.
  ASSERT_TRUE(dos.change_directory("CVN"));
  ReplacementFile here(dos);
  ASSERT_TRUE(here.begin("START.LD4"));
  ASSERT_TRUE(write_text(dos, here.handle(), "again"));
  ASSERT_TRUE(here.keep(ReplacedAttributes::kCreated));
  EXPECT_EQ(*drive.read_file("Cvn/Start.ld4"), "again");
}

TEST(ReplacementFile, DiscardAndDestructionLeaveTheTargetAsItWas) {
  TempDrive drive;
  drive.write_file("CVN/PDTABLES.LD4", "tables");
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  {
    ReplacementFile replacement(dos);
    ASSERT_TRUE(replacement.begin("C:\\CVN\\PDTABLES.LD4"));
    ASSERT_TRUE(write_text(dos, replacement.handle(), "partial"));
    EXPECT_EQ(drive.list("CVN").size(), 2u);
  }
  EXPECT_EQ(drive.list("CVN"), (std::vector<std::string>{"PDTABLES.LD4"}));
  ReplacementFile replacement(dos);
  ASSERT_TRUE(replacement.begin("C:\\CVN\\PDTABLES.LD4"));
  replacement.discard();
  EXPECT_FALSE(replacement.keep(ReplacedAttributes::kCreated));
  EXPECT_EQ(drive.list("CVN"), (std::vector<std::string>{"PDTABLES.LD4"}));
  EXPECT_EQ(*drive.read_file("CVN/PDTABLES.LD4"), "tables");
  EXPECT_EQ(dos.open_handle_count(), 0u);
}

TEST(ReplacementFile, AReadOnlyTargetIsNotReplaced) {
  TempDrive drive;
  drive.write_file("CVN/VXSTRTLT.LD4", "start list");
  drive.set_mode("CVN/VXSTRTLT.LD4", 0444);
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  for (const ReplacedAttributes attributes :
       {ReplacedAttributes::kCreated, ReplacedAttributes::kKeep}) {
    ReplacementFile replacement(dos);
    ASSERT_TRUE(replacement.begin("\\CVN\\VXSTRTLT.LD4"));
    ASSERT_TRUE(write_text(dos, replacement.handle(), "merged"));
    EXPECT_FALSE(replacement.keep(attributes));
    EXPECT_EQ(dos.last_error(), kAccessDenied);
    EXPECT_EQ(drive.list("CVN"), (std::vector<std::string>{"VXSTRTLT.LD4"}));
    EXPECT_EQ(*drive.read_file("CVN/VXSTRTLT.LD4"), "start list");
  }
}

TEST(ReplacementFile, KeepsTheTargetsAttributesWhenAsked) {
  if (!test_support::user_xattrs_supported()) {
    GTEST_SKIP() << "user extended attributes are not supported under $TMPDIR";
  }
  TempDrive drive;
  drive.write_file("SYBASRW.LD4", "old");
  drive.set_dos_attributes("SYBASRW.LD4", 0x06);
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  ReplacementFile replacement(dos);
  ASSERT_TRUE(replacement.begin("SYBASRW.LD4"));
  ASSERT_TRUE(write_text(dos, replacement.handle(), "copy"));
  ASSERT_TRUE(replacement.keep(ReplacedAttributes::kKeep));
  std::uint8_t attributes = 0;
  ASSERT_TRUE(dos.get_attributes("SYBASRW.LD4", attributes));
  EXPECT_EQ(attributes, 0x06);
  EXPECT_EQ(*drive.read_file("SYBASRW.LD4"), "copy");
}

TEST(ReplacementFile, AFailureAtAnyStepKeepsTheOldFileAndRemovesTheNew) {
  struct Case {
    FaultKind kind;
    const char* what;
  };
  // No close comes before the rename: the temporary file stays open until it is in place.
  const Case cases[] = {
      {FaultKind::kWrite, "write"}, {FaultKind::kSync, "sync"}, {FaultKind::kRename, "rename"}};
  for (const Case& c : cases) {
    TempDrive drive;
    drive.write_file("CVN/VXSTRTLT.LD4", "old");
    DosOnDrive host(drive);
    Dos& dos = host.dos();
    ReplacementFile replacement(dos);
    ASSERT_TRUE(replacement.begin("\\CVN\\VXSTRTLT.LD4"));
    host.faults().reset_counts();
    host.faults().fail(c.kind, FaultPlan::once(1));
    const bool written = write_text(dos, replacement.handle(), "new");
    EXPECT_FALSE(written && replacement.keep(ReplacedAttributes::kCreated)) << c.what;
    replacement.discard();
    EXPECT_EQ(drive.list("CVN"), (std::vector<std::string>{"VXSTRTLT.LD4"})) << c.what;
    EXPECT_EQ(*drive.read_file("CVN/VXSTRTLT.LD4"), "old") << c.what;
    EXPECT_EQ(dos.open_handle_count(), 0u) << c.what;
  }
}

// Every host call of a whole replacement, the share locks and attribute queries included,
// failed in turn: the target is old or new as keep() says, a new one with the old one's
// attributes, and nothing else stays in the directory.
TEST(ReplacementFile, EveryFailedHostCallLeavesTheOldFileOrTheNewOne) {
  const bool with_attributes = test_support::user_xattrs_supported();
  const auto replace = [&](const FaultPlan& plan) {
    TempDrive drive;
    drive.write_file("CVN/PDTABLES.LD4", "old");
    if (with_attributes) {
      drive.set_dos_attributes("CVN/PDTABLES.LD4", 0x26);
    }
    DosOnDrive host(drive);
    Dos& dos = host.dos();
    host.faults().reset_counts();
    host.faults().fail(plan);
    bool kept = false;
    {
      ReplacementFile replacement(dos);
      kept = replacement.begin("\\CVN\\PDTABLES.LD4") &&
             write_text(dos, replacement.handle(), "new") &&
             replacement.keep(ReplacedAttributes::kKeep);
    }
    EXPECT_EQ(*drive.read_file("CVN/PDTABLES.LD4"), kept ? "new" : "old");
    EXPECT_EQ(drive.list("CVN"), (std::vector<std::string>{"PDTABLES.LD4"}));
    if (with_attributes) {
      EXPECT_EQ(drive.dos_attribute_value("CVN/PDTABLES.LD4").value_or("none"), "0x26");
    }
    if (plan.call == 0) {
      EXPECT_TRUE(kept);
    }
    return test_support::FaultedRun{host.faults().total_calls(),
                                    host.faults().faults_injected() != 0, dos.open_handle_count(),
                                    "", ""};
  };
  test_support::sweep_every_call("replacement", replace, {FaultPlan::Span::kOnce});
}

// The caller learns why the replacement failed, not why its clean-up failed after it, and a
// temporary file that stays behind is named.
TEST(ReplacementFile, AFailedKeepReportsItsFirstFailureAndATemporaryLeftBehind) {
  TempDrive drive;
  drive.write_file("CVN/START.LD4", "old");
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  ReplacementFile replacement(dos);
  ASSERT_TRUE(replacement.begin("\\CVN\\START.LD4"));
  ASSERT_TRUE(write_text(dos, replacement.handle(), "new"));
  host.faults().fail(FaultKind::kSync, FaultPlan::once(host.faults().calls(FaultKind::kSync) + 1));
  host.faults().fail(FaultKind::kRemove,
                     FaultPlan::once(host.faults().calls(FaultKind::kRemove) + 1));
  EXPECT_FALSE(replacement.keep(ReplacedAttributes::kCreated));
  EXPECT_EQ(replacement.last_error(), kWriteFault);  // the commit's, not the removal's
  ASSERT_FALSE(replacement.left_behind().empty());
  std::uint8_t attributes = 0;
  EXPECT_TRUE(dos.get_attributes(replacement.left_behind(), attributes));
  EXPECT_EQ(*drive.read_file("CVN/START.LD4"), "old");
  EXPECT_EQ(drive.list("CVN").size(), 2u);
  EXPECT_EQ(dos.open_handle_count(), 0u);
}

TEST(ReplacementFile, DiscardReportsATemporaryItCannotRemove) {
  TempDrive drive;
  drive.make_directory("CVN");
  DosOnDrive host(drive);
  ReplacementFile replacement(host.dos());
  ASSERT_TRUE(replacement.begin("\\CVN\\START.LD4"));
  host.faults().fail(FaultKind::kRemove,
                     FaultPlan::once(host.faults().calls(FaultKind::kRemove) + 1));
  EXPECT_FALSE(replacement.discard());
  EXPECT_NE(replacement.last_error(), kNoError);
  EXPECT_EQ(drive.list("CVN").size(), 1u);
  EXPECT_EQ(replacement.left_behind().rfind("\\CVN\\~RF", 0), 0u);
  EXPECT_TRUE(replacement.discard());  // nothing more to remove
}

TEST(ReplacementFile, KeepWithoutATemporaryFileIsAnErrorOfItsOwn) {
  TempDrive drive;
  DosOnDrive host(drive);
  ReplacementFile replacement(host.dos());
  EXPECT_FALSE(replacement.keep(ReplacedAttributes::kCreated));
  EXPECT_EQ(replacement.last_error(), kInvalidHandle);
  ASSERT_TRUE(replacement.begin("\\START.LD4"));
  ASSERT_TRUE(replacement.keep(ReplacedAttributes::kCreated));
  EXPECT_FALSE(replacement.keep(ReplacedAttributes::kCreated));
  EXPECT_EQ(replacement.last_error(), kInvalidHandle);
}

// A target with another hard link cannot be replaced by a rename (the other name would keep the
// old file): it is rewritten in place and stays one file under both names.
struct LinkedTarget {
  TempDrive drive;
  DosOnDrive host{drive};

  LinkedTarget() {
    drive.write_file("CVN/PDTABLES.LD4", "old content");
    ::link(drive.host_path("CVN/PDTABLES.LD4").c_str(), drive.host_path("OTHER.LNK").c_str());
    host.faults().reset_counts();
  }
  ino_t inode() const {
    struct stat info {};
    ::stat(drive.host_path("CVN/PDTABLES.LD4").c_str(), &info);
    return info.st_ino;
  }
  bool replace_with(const std::string& text) {
    ReplacementFile replacement(host.dos());
    return replacement.begin("\\CVN\\PDTABLES.LD4") &&
           write_text(host.dos(), replacement.handle(), text) &&
           replacement.keep(ReplacedAttributes::kKeep);
  }
};

TEST(ReplacementFile, AHardLinkedTargetIsRewrittenInPlace) {
  LinkedTarget linked;
  const ino_t inode = linked.inode();
  if (test_support::user_xattrs_supported()) {
    linked.drive.set_dos_attributes("CVN/PDTABLES.LD4", 0x22);
  }
  ASSERT_TRUE(linked.replace_with("new"));
  EXPECT_EQ(linked.inode(), inode);
  EXPECT_EQ(*linked.drive.read_file("CVN/PDTABLES.LD4"), "new");
  EXPECT_EQ(*linked.drive.read_file("OTHER.LNK"), "new");
  EXPECT_EQ(linked.drive.list("CVN"), (std::vector<std::string>{"PDTABLES.LD4"}));
  EXPECT_EQ(linked.host.faults().calls(FaultKind::kRename), 0u);
  if (test_support::user_xattrs_supported()) {
    EXPECT_EQ(linked.drive.dos_attribute_value("CVN/PDTABLES.LD4").value_or("none"), "0x22");
  }
}

// Room for the new content is reserved before the first byte of the target changes: a full disk
// leaves it whole.
TEST(ReplacementFile, ADiskTooFullForAnInPlaceRewriteLeavesTheTargetWhole) {
  LinkedTarget linked;
  linked.host.faults().fail(FaultKind::kReserve, FaultPlan::once(1, ENOSPC));
  EXPECT_FALSE(linked.replace_with("a longer new content"));
  EXPECT_EQ(linked.host.faults().faults_injected(), 1u);
  EXPECT_EQ(*linked.drive.read_file("OTHER.LNK"), "old content");
  EXPECT_EQ(linked.drive.list("CVN"), (std::vector<std::string>{"PDTABLES.LD4"}));
  EXPECT_EQ(linked.host.dos().open_handle_count(), 0u);
}

// Every host call of an in-place rewrite failed in turn: success is reported only for the new
// content; up to the reservation the target is untouched. Old and new are the same size, so a
// failure while copying cannot leave a mix of the two here.
TEST(ReplacementFile, EveryFailedCallOfAnInPlaceRewriteIsReported) {
  const auto rewrite = [](const FaultPlan& plan) {
    LinkedTarget linked;
    linked.host.faults().fail(plan);
    const bool kept = linked.replace_with("new content");
    const std::string now = *linked.drive.read_file("OTHER.LNK");
    if (kept) {
      EXPECT_EQ(now, "new content");
    } else if (linked.host.faults().calls(FaultKind::kReserve) == 0) {
      EXPECT_EQ(now, "old content") << "changed before the room was reserved";
    } else {
      EXPECT_TRUE(now == "old content" || now == "new content") << now;
    }
    // Once the target is new, a temporary file that cannot be removed stays behind.
    if (!kept || linked.host.faults().faults_injected() == 0) {
      EXPECT_EQ(linked.drive.list("CVN"), (std::vector<std::string>{"PDTABLES.LD4"}));
    }
    if (plan.call == 0) {
      EXPECT_TRUE(kept);
    }
    return test_support::FaultedRun{linked.host.faults().total_calls(),
                                    linked.host.faults().faults_injected() != 0,
                                    linked.host.dos().open_handle_count(), "", ""};
  };
  test_support::sweep_every_call("in-place rewrite", rewrite, {FaultPlan::Span::kOnce});
}

}  // namespace
}  // namespace platform
