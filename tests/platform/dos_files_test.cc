// Files through the drive model: handles, reading and writing, creation, removal, renaming,
// attributes, read-only enforcement, share modes, and failures of the host.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <functional>

#include <cstdint>
#include <string>

#include "platform/dos/dos.h"

#include "platform/dos/dos.h"
#include "platform/linux/posix_host_fs.h"
#include "platform/start/host_setup.h"
#include "testing/fault_injecting_host_fs.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

using test_doubles::FaultInjectingHostFs;
using test_doubles::FaultKind;
using test_doubles::FaultPlan;

namespace platform {
namespace {

using test_support::DosOnDrive;
using test_support::TempDrive;

bool write_text(Dos& dos, FileHandle handle, const std::string& text) {
  return dos.write(handle, text.data(), text.size());
}

TEST(DosFiles, ReadsWritesSeeksAndCutsThroughHandles) {
  TempDrive drive;
  drive.write_file("CVN/DATA.BIN", "0123456789");
  DosOnDrive host(drive);
  Dos& dos = host.dos();

  FileHandle handle = -1;
  ASSERT_TRUE(dos.open("\\cvn\\data.bin", Access::kReadWrite, Share::kDenyWrite, handle));
  std::int64_t position = 0;
  ASSERT_TRUE(dos.seek(handle, 4, SeekOrigin::kStart, position));
  ASSERT_TRUE(write_text(dos, handle, "ab"));
  ASSERT_TRUE(dos.seek(handle, -2, SeekOrigin::kEnd, position));
  EXPECT_EQ(position, 8);
  ASSERT_TRUE(dos.truncate_here(handle));
  ASSERT_TRUE(dos.seek(handle, 0, SeekOrigin::kStart, position));
  char buffer[32];
  std::size_t got = 0;
  ASSERT_TRUE(dos.read(handle, buffer, sizeof buffer, got));
  EXPECT_EQ(std::string(buffer, got), "0123ab67");
  ASSERT_TRUE(dos.read(handle, buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(dos.close(handle));
  EXPECT_EQ(*drive.read_file("CVN/DATA.BIN"), "0123ab67");
}

TEST(DosFiles, AccessIsCheckedPerHandleAndAClosedHandleIsGone) {
  TempDrive drive;
  drive.write_file("CVN/DATA.BIN", "0123456789");
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  FileHandle handle = -1;
  char buffer[32];
  std::size_t got = 0;
  ASSERT_TRUE(dos.open("CVN\\DATA.BIN", Access::kRead, Share::kCompatibility, handle));
  EXPECT_FALSE(write_text(dos, handle, "x"));
  EXPECT_EQ(dos.last_error(), kAccessDenied);
  ASSERT_TRUE(dos.close(handle));
  EXPECT_FALSE(dos.close(handle));
  EXPECT_EQ(dos.last_error(), kInvalidHandle);
  EXPECT_FALSE(dos.read(handle, buffer, 1, got));
  EXPECT_EQ(dos.last_error(), kInvalidHandle);
  EXPECT_EQ(dos.open_handle_count(), 0u);
}

TEST(DosFiles, CreatesUpperCaseNamesAndKeepsExistingHostNames) {
  TempDrive drive;
  drive.write_file("Cvn/Start.ld4", "old contents");
  DosOnDrive host(drive);
  Dos& dos = host.dos();

  FileHandle handle = -1;
  ASSERT_TRUE(dos.create("\\CVN\\START.LD4", handle));
  ASSERT_TRUE(write_text(dos, handle, "new"));
  ASSERT_TRUE(dos.close(handle));
  ASSERT_TRUE(dos.create("cvn\\new.tmp", handle));
  ASSERT_TRUE(dos.close(handle));
  EXPECT_EQ(drive.list("Cvn"), (std::vector<std::string>{"NEW.TMP", "Start.ld4"}));
  EXPECT_EQ(*drive.read_file("Cvn/Start.ld4"), "new");

  std::uint8_t attributes = 0;
  ASSERT_TRUE(dos.get_attributes("CVN\\NEW.TMP", attributes));
  EXPECT_EQ(attributes, attribute::kArchive);
  ASSERT_TRUE(dos.get_attributes("CVN", attributes));
  EXPECT_EQ(attributes, attribute::kDirectory);

  EXPECT_FALSE(dos.create_new("CVN\\NEW.TMP", handle));
  EXPECT_EQ(dos.last_error(), kFileExists);
  EXPECT_FALSE(dos.create("CVN\\NOPE\\X", handle));
  EXPECT_EQ(dos.last_error(), kPathNotFound);
  EXPECT_FALSE(dos.create("CVN\\TOOLONGNAME", handle));
  EXPECT_FALSE(dos.create("CVN", handle));  // a directory
  EXPECT_EQ(dos.last_error(), kAccessDenied);

  // Renamed over an existing file, the new content takes the old host name.
  ASSERT_TRUE(dos.rename("CVN\\NEW.TMP", "\\CVN\\START.LD4"));
  EXPECT_EQ(drive.list("Cvn"), (std::vector<std::string>{"Start.ld4"}));
  EXPECT_EQ(*drive.read_file("Cvn/Start.ld4"), "");
  ASSERT_TRUE(dos.rename("CVN\\START.LD4", "CVN\\MOVED.LD4"));
  EXPECT_EQ(drive.list("Cvn"), (std::vector<std::string>{"MOVED.LD4"}));
  ASSERT_TRUE(dos.remove("cvn\\moved.ld4"));
  EXPECT_FALSE(dos.remove("cvn\\moved.ld4"));
  EXPECT_EQ(dos.last_error(), kFileNotFound);
  EXPECT_TRUE(drive.list("Cvn").empty());
  EXPECT_EQ(dos.open_handle_count(), 0u);
}

// The listing read earlier in this visit no longer holds: another process made or removed the
// file since. create goes by what the host says.
TEST(DosFiles, CreateCutsOrMakesAFileAnotherProcessChangedSinceTheListing) {
  TempDrive drive;
  drive.write_file("CVN/GONE.LD4", "old");
  drive.write_file("CVN/KEEP.LD4", "kept");
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  const auto create_after = [&](const char* path, const auto& change) {
    std::uint8_t attributes = 0;
    ASSERT_TRUE(dos.get_attributes("CVN\\KEEP.LD4", attributes));  // CVN is listed now
    change();
    FileHandle handle = -1;
    ASSERT_TRUE(dos.create(path, handle)) << path << ": error " << dos.last_error();
    ASSERT_TRUE(write_text(dos, handle, "new"));
    ASSERT_TRUE(dos.close(handle));
  };
  create_after("CVN\\GONE.LD4", [&] { drive.remove("CVN/GONE.LD4"); });
  create_after("CVN\\MADE.LD4", [&] { drive.write_file("CVN/MADE.LD4", "made by another"); });
  EXPECT_EQ(*drive.read_file("CVN/GONE.LD4"), "new");
  EXPECT_EQ(*drive.read_file("CVN/MADE.LD4"), "new");
  EXPECT_EQ(drive.list("CVN"), (std::vector<std::string>{"GONE.LD4", "KEEP.LD4", "MADE.LD4"}));
  EXPECT_EQ(dos.open_handle_count(), 0u);
}

TEST(DosFiles, TemporaryFilesGetFreshUpperCaseNames) {
  TempDrive drive;
  drive.make_directory("CVN");
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  std::string first;
  std::string second;
  FileHandle a = -1;
  FileHandle b = -1;
  ASSERT_TRUE(dos.create_temporary("\\CVN", first, a));
  ASSERT_TRUE(dos.create_temporary("\\CVN\\", second, b));
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind("\\CVN\\", 0), 0u);
  std::uint8_t attributes = 0;
  EXPECT_TRUE(dos.get_attributes(first, attributes));
  EXPECT_TRUE(dos.close(a));
  EXPECT_TRUE(dos.close(b));
  for (const std::string& name : drive.list("CVN")) {
    EXPECT_EQ(name.size(), 12u);
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), ::islower)) << name;
  }
  EXPECT_EQ(drive.list("CVN").size(), 2u);
}

// A directory that refuses new entries refuses every name: one try, not one per name.
TEST(DosFiles, ATemporaryFileThatTheHostRefusesFailsAtTheFirstTry) {
  TempDrive drive;
  drive.make_directory("CVN");
  DosOnDrive host(drive);
  host.faults().reset_counts();
  host.faults().fail(FaultKind::kOpen, FaultPlan::from(1, EACCES));
  std::string path;
  FileHandle handle = -1;
  EXPECT_FALSE(host.dos().create_temporary("\\CVN", path, handle));
  EXPECT_EQ(host.dos().last_error(), kAccessDenied);
  EXPECT_EQ(host.faults().calls(FaultKind::kOpen), 1u);
  EXPECT_TRUE(drive.list("CVN").empty());
}

TEST(DosFiles, AttributesComeFromTheStoredValueAndTheWriteBit) {
  TempDrive drive;
  drive.write_file("PLAIN.TXT", "");
  drive.write_file("LOCKED.TXT", "");
  drive.set_mode("LOCKED.TXT", 0444);
  drive.make_directory("NOWRITE");
  drive.set_mode("NOWRITE", 0555);
  drive.make_directory("DIR");
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  std::uint8_t attributes = 0;
  ASSERT_TRUE(dos.get_attributes("LOCKED.TXT", attributes));
  EXPECT_EQ(attributes, attribute::kArchive | attribute::kReadOnly);
  ASSERT_TRUE(dos.get_attributes("NOWRITE", attributes));
  EXPECT_EQ(attributes, attribute::kDirectory);  // a directory's write bit does not count

  if (!test_support::user_xattrs_supported()) {
    GTEST_SKIP() << "user extended attributes are not supported under $TMPDIR";
  }
  struct Case {
    std::string path;
    std::uint8_t stored;
    std::uint8_t dos;
  };
  const Case cases[] = {
      {"PLAIN.TXT", 0x00, 0x00}, {"PLAIN.TXT", 0x27, 0x27}, {"PLAIN.TXT", 0xFF, 0x27},
      {"PLAIN.TXT", 0x10, 0x00},  // the directory bit follows the host kind
      {"DIR", 0x00, 0x10},       {"DIR", 0x03, 0x13},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(drive.set_dos_attributes(c.path, c.stored));
    ASSERT_TRUE(dos.get_attributes(c.path, attributes)) << c.path;
    EXPECT_EQ(attributes, c.dos) << c.path << " stored " << int{c.stored};
  }
  ASSERT_TRUE(dos.set_attributes("PLAIN.TXT", attribute::kHidden | attribute::kArchive));
  EXPECT_EQ(drive.dos_attribute_value("PLAIN.TXT"), "0x22");

  // A file created over an old one has the attributes of a created file.
  ASSERT_TRUE(drive.set_dos_attributes("PLAIN.TXT", 0x06));
  FileHandle handle = -1;
  ASSERT_TRUE(dos.create("PLAIN.TXT", handle));
  ASSERT_TRUE(dos.close(handle));
  ASSERT_TRUE(dos.get_attributes("PLAIN.TXT", attributes));
  EXPECT_EQ(attributes, attribute::kArchive);
}

TEST(DosFiles, ReadOnlyIsEnforcedByTheLayerEvenForRoot) {
  TempDrive drive;
  drive.write_file("BYBIT.TXT", "keep");
  drive.set_mode("BYBIT.TXT", 0444);
  drive.write_file("OTHER.TXT", "other");
  std::vector<std::string> read_only{"BYBIT.TXT"};
  if (test_support::user_xattrs_supported()) {
    drive.write_file("BYVALUE.TXT", "keep");
    drive.set_dos_attributes("BYVALUE.TXT", 0x21);
    read_only.push_back("BYVALUE.TXT");
    drive.write_file("HIDDEN.TXT", "hidden");
    drive.set_dos_attributes("HIDDEN.TXT", 0x06);
  }
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  for (const std::string& name : read_only) {
    FileHandle handle = -1;
    EXPECT_FALSE(dos.open(name, Access::kWrite, Share::kCompatibility, handle)) << name;
    EXPECT_EQ(dos.last_error(), kAccessDenied);
    EXPECT_FALSE(dos.open(name, Access::kReadWrite, Share::kDenyNone, handle)) << name;
    EXPECT_FALSE(dos.create(name, handle)) << name;
    EXPECT_EQ(dos.last_error(), kAccessDenied);
    EXPECT_FALSE(dos.remove(name)) << name;
    EXPECT_EQ(dos.last_error(), kAccessDenied);
    EXPECT_FALSE(dos.rename("OTHER.TXT", name)) << name;
    EXPECT_EQ(dos.last_error(), kAccessDenied);
    ASSERT_TRUE(dos.open(name, Access::kRead, Share::kDenyWrite, handle)) << name;
    EXPECT_TRUE(dos.close(handle));
    EXPECT_EQ(*drive.read_file(name), "keep");
  }
  EXPECT_EQ(*drive.read_file("OTHER.TXT"), "other");
  if (test_support::user_xattrs_supported()) {
    // Hidden and system files open and remove by name like any other.
    FileHandle handle = -1;
    ASSERT_TRUE(dos.open("HIDDEN.TXT", Access::kReadWrite, Share::kCompatibility, handle));
    EXPECT_TRUE(dos.close(handle));
    EXPECT_TRUE(dos.remove("HIDDEN.TXT"));
  }
  EXPECT_EQ(dos.open_handle_count(), 0u);
}

TEST(DosFiles, ShareModesConflictBetweenOpenFileDescriptions) {
  TempDrive drive;
  drive.write_file("SHARED.DAT", "data");
  DosOnDrive first_host(drive);
  DosOnDrive second_host(drive);
  Dos& first = first_host.dos();
  Dos& second = second_host.dos();

  struct Case {
    Access held_access;
    Share held_share;
    Access access;
    Share share;
    bool allowed;
  };
  const Case cases[] = {
      {Access::kRead, Share::kDenyWrite, Access::kRead, Share::kDenyWrite, true},
      {Access::kRead, Share::kDenyWrite, Access::kReadWrite, Share::kDenyWrite, false},
      {Access::kReadWrite, Share::kCompatibility, Access::kRead, Share::kDenyWrite, false},
      {Access::kReadWrite, Share::kCompatibility, Access::kReadWrite, Share::kDenyNone, true},
      {Access::kRead, Share::kDenyRead, Access::kRead, Share::kCompatibility, false},
      {Access::kWrite, Share::kDenyRead, Access::kWrite, Share::kDenyNone, true},
      {Access::kRead, Share::kDenyReadWrite, Access::kRead, Share::kDenyNone, false},
      {Access::kRead, Share::kDenyNone, Access::kRead, Share::kDenyRead, false},
  };
  for (const Case& c : cases) {
    FileHandle held = -1;
    ASSERT_TRUE(first.open("SHARED.DAT", c.held_access, c.held_share, held));
    FileHandle handle = -1;
    const bool opened = second.open("SHARED.DAT", c.access, c.share, handle);
    EXPECT_EQ(opened, c.allowed) << int(c.held_access) << '/' << int(c.held_share) << " then "
                                 << int(c.access) << '/' << int(c.share);
    if (opened) {
      EXPECT_TRUE(second.close(handle));
    } else {
      EXPECT_EQ(second.last_error(), kSharingViolation);
      EXPECT_EQ(second.open_handle_count(), 0u);
    }
    EXPECT_TRUE(first.close(held));
  }
  // Creating a file that another holds with deny write fails and leaves it whole.
  FileHandle held = -1;
  ASSERT_TRUE(first.open("SHARED.DAT", Access::kRead, Share::kDenyWrite, held));
  FileHandle handle = -1;
  EXPECT_FALSE(second.create("SHARED.DAT", handle));
  EXPECT_EQ(second.last_error(), kSharingViolation);
  EXPECT_EQ(*drive.read_file("SHARED.DAT"), "data");
  EXPECT_TRUE(first.close(held));
}

TEST(DosFiles, ShareModesHoldAcrossProcesses) {
  TempDrive drive;
  drive.write_file("SYBASRW.LD4", "master");
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DosOnDrive child_host(drive);
    FileHandle handle = -1;
    const char opened =
        child_host.dos().open("SYBASRW.LD4", Access::kRead, Share::kDenyWrite, handle) ? 'y' : 'n';
    (void)!::write(ready[1], &opened, 1);
    char ignored = 0;
    (void)!::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  char opened = 0;
  ASSERT_EQ(::read(ready[0], &opened, 1), 1);
  ASSERT_EQ(opened, 'y');
  DosOnDrive host(drive);
  FileHandle handle = -1;
  EXPECT_FALSE(host.dos().open("SYBASRW.LD4", Access::kReadWrite, Share::kDenyWrite, handle));
  EXPECT_EQ(host.dos().last_error(), kSharingViolation);
  EXPECT_TRUE(host.dos().open("SYBASRW.LD4", Access::kRead, Share::kDenyWrite, handle));
  EXPECT_TRUE(host.dos().close(handle));
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child's locks went with it.
  EXPECT_TRUE(host.dos().open("SYBASRW.LD4", Access::kReadWrite, Share::kDenyWrite, handle));
  EXPECT_TRUE(host.dos().close(handle));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) {
    ::close(fd);
  }
}

TEST(DosFiles, HostFailuresAreReportedAndReleaseTheirHandles) {
  TempDrive drive;
  drive.write_file("OUT.DAT", "before");
  DosOnDrive host(drive);
  Dos& dos = host.dos();
  FileHandle handle = -1;

  host.faults().fail(FaultKind::kOpen, FaultPlan::once(1));
  EXPECT_FALSE(dos.open("OUT.DAT", Access::kRead, Share::kDenyNone, handle));
  EXPECT_EQ(dos.open_handle_count(), 0u);
  host.faults().clear_faults();
  host.faults().reset_counts();

  // Each failed host call fails the operation that made it.
  ASSERT_TRUE(dos.open("OUT.DAT", Access::kReadWrite, Share::kDenyWrite, handle));
  struct Case {
    FaultKind kind;
    const char* operation;
    std::function<bool()> run;
  };
  const Case on_the_handle[] = {
      {FaultKind::kWrite, "write", [&] { return write_text(dos, handle, "x"); }},
      {FaultKind::kSync, "commit", [&] { return dos.commit(handle); }},
      // reported, and the handle is released all the same
      {FaultKind::kClose, "close", [&] { return dos.close(handle); }},
  };
  const Case on_the_file[] = {
      {FaultKind::kTruncate, "create", [&] { return dos.create("OUT.DAT", handle); }},
      {FaultKind::kRemove, "remove", [&] { return dos.remove("OUT.DAT"); }},
      {FaultKind::kRename, "rename", [&] { return dos.rename("OUT.DAT", "NEW.DAT"); }},
  };
  for (const auto* cases : {&on_the_handle, &on_the_file}) {
    for (const Case& c : *cases) {
      host.faults().fail(c.kind, FaultPlan::once(host.faults().calls(c.kind) + 1));
      EXPECT_FALSE(c.run()) << c.operation;
      EXPECT_NE(dos.last_error(), kNoError) << c.operation;
      host.faults().clear_faults();
    }
    EXPECT_EQ(dos.open_handle_count(), 0u);
  }
  EXPECT_EQ(drive.list(), (std::vector<std::string>{"OUT.DAT"}));
}

// Another process renames a new file over FILE.LD4 right after this open found the old one and
// before its share locks are held, as a run that replaces the file does.
class RenamedOverBeforeTheLocks : public FaultInjectingHostFs {
 public:
  RenamedOverBeforeTheLocks(HostFs& inner, const TempDrive& drive)
      : FaultInjectingHostFs(inner), drive_(drive) {}
  bool take_share_lock(HostHandle handle, ShareLock lock) override {
    if (!renamed_) {
      renamed_ = true;
      ::rename(drive_.host_path("NEW.TMP").c_str(), drive_.host_path("FILE.LD4").c_str());
    }
    return FaultInjectingHostFs::take_share_lock(handle, lock);
  }

 private:
  const TempDrive& drive_;
  bool renamed_ = false;
};

// The file held must be the one the name gives once the locks are held: holding (or cutting)
// the old one, which no longer has a name, would let two runs both replace the file.
TEST(DosFiles, AnOpenHoldsTheFileItsNameGivesOnceItsLocksAreHeld) {
  for (const bool cutting : {false, true}) {
    TempDrive drive;
    drive.write_file("FILE.LD4", "old");
    drive.write_file("NEW.TMP", "new");
    PosixHostFs posix;
    RenamedOverBeforeTheLocks host(posix, drive);
    std::string error;
    const std::unique_ptr<Dos> dos =
        set_up_host(host, Environment{{"DOS_DRIVE_C", drive.root()}}, drive.root(), error);
    ASSERT_NE(dos, nullptr) << error;
    FileHandle handle = -1;
    ASSERT_TRUE(cutting ? dos->create("FILE.LD4", handle)
                        : dos->open("FILE.LD4", Access::kRead, Share::kDenyWrite, handle));
    if (cutting) {
      EXPECT_EQ(*drive.read_file("FILE.LD4"), "") << "the file under the name is the one cut";
    } else {
      char buffer[8] = {};
      std::size_t bytes_read = 0;
      ASSERT_TRUE(dos->read(handle, buffer, sizeof buffer, bytes_read));
      EXPECT_EQ(std::string(buffer, bytes_read), "new");
    }
    EXPECT_TRUE(dos->close(handle));
  }
}

}  // namespace
}  // namespace platform
