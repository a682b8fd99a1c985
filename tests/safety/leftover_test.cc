// Temporaries of killed runs do not pile up: a run that makes a temporary in a directory first
// removes the leftovers there that no living run holds, and nothing that is not certainly one
// (a user's file of a temporary's name, a living run's temporary) is ever removed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/posix_host_fs.h"
#include "platform/start/host_setup.h"
#include "tests/support/image_tools.h"
#include "tests/support/temp_drive.h"

namespace {

using namespace test_support;

platform::Environment drive_c(const std::string& value) {
  return {{"DOS_DRIVE_C", value}, {"DOS_CURRENT_DRIVE", "C"}};
}

// A run in a child process that has made a temporary in C:\C1CVN and written to it, and waits
// there holding it until it is killed.
class TemporaryHolder {
 public:
  explicit TemporaryHolder(const std::string& drive_value) {
    int ready[2];
    if (::pipe(ready) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      hold_temporary(drive_value, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    while (::read(ready[0], &byte, 1) == 1 && byte != '\n') {
      name_ += byte;
    }
    ::close(ready[0]);
  }
  ~TemporaryHolder() { kill_now(); }
  TemporaryHolder(const TemporaryHolder&) = delete;
  TemporaryHolder& operator=(const TemporaryHolder&) = delete;

  // The temporary's DOS name; "" when the child could not make it.
  const std::string& name() const { return name_; }

  void kill_now() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  [[noreturn]] static void hold_temporary(const std::string& drive_value, int ready) {
    platform::PosixHostFs fs;
    std::string error;
    const std::unique_ptr<platform::Dos> dos =
        platform::set_up_host(fs, drive_c(drive_value), "/", error);
    std::string path;
    platform::FileHandle handle{};
    const std::string data(4096, 'n');
    if (dos != nullptr && dos->create_temporary("C:\\C1CVN", path, handle) &&
        dos->write(handle, data.data(), data.size()) && dos->commit(handle)) {
      const std::string line = path.substr(path.rfind('\\') + 1) + '\n';
      if (::write(ready, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        for (;;) {
          ::pause();
        }
      }
    }
    ::_exit(1);
  }

  pid_t pid_ = -1;
  std::string name_;
};

// The names in C:\C1CVN as DOS sees them, hidden and system ones included.
std::set<std::string> names_in_working_directory(const std::string& drive_value) {
  platform::PosixHostFs fs;
  std::string error;
  const std::unique_ptr<platform::Dos> dos =
      platform::set_up_host(fs, drive_c(drive_value), "/", error);
  std::set<std::string> names;
  if (dos == nullptr) {
    ADD_FAILURE() << error;
    return names;
  }
  platform::SearchRecord record;
  for (bool found = dos->find_first("C:\\C1CVN\\*.*", 0x06, record); found;
       found = dos->find_next(record)) {
    names.insert(record.name);
  }
  return names;
}

RunResult run_cvnsync(const std::string& drive_value, const std::string& working_directory) {
  RunOptions options;
  options.environment = {{"DOS_DRIVE_C", drive_value}, {"DOS_CURRENT_DRIVE", "C"}};
  options.working_directory = working_directory;
  return run_program(cvnsync_path(), options);
}

TEST(Leftovers, AKilledRunsTemporaryInAFolderIsRemovedByTheNextRunThere) {
  if (!user_xattrs_supported()) {
    GTEST_SKIP() << "temporaries are marked in user.DOSATTRIB, which $TMPDIR does not keep";
  }
  TempDrive drive;
  drive.write_file("CVN/SYBASRW.LD4", "master");
  drive.write_file("C1CVN/SYBASRW.LD4", "old copy");
  // Look-alikes: a temporary's name without its attributes, and its attributes without its
  // name, and both on a read-only file.
  drive.write_file("C1CVN/~RF0ABCD.TMP", "the user's own");
  drive.write_file("C1CVN/~RF1234.TMP", "the user's own");
  ASSERT_TRUE(drive.set_dos_attributes("C1CVN/~RF1234.TMP", 0x26));
  drive.write_file("C1CVN/~RF0ABCG.TMP", "the user's own");  // not hex
  ASSERT_TRUE(drive.set_dos_attributes("C1CVN/~RF0ABCG.TMP", 0x26));
  drive.write_file("C1CVN/~RF0BCDE.TMP", "the user's own");
  ASSERT_TRUE(drive.set_dos_attributes("C1CVN/~RF0BCDE.TMP", 0x27));

  TemporaryHolder living(drive.root());
  ASSERT_NE(living.name(), "");
  TemporaryHolder killed(drive.root());  // its own sweep leaves the living run's file alone
  ASSERT_NE(killed.name(), "");
  killed.kill_now();
  ASSERT_TRUE(drive.exists("C1CVN/" + killed.name()));
  ASSERT_TRUE(drive.exists("C1CVN/" + living.name()));

  const RunResult run = run_cvnsync(drive.root(), drive.root());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(drive.read_file("C1CVN/SYBASRW.LD4"), Bytes("master"));
  const std::set<std::string> expected = {"SYBASRW.LD4", "~RF0ABCD.TMP", "~RF0BCDE.TMP",
                                          "~RF1234.TMP", "~RF0ABCG.TMP", living.name()};
  EXPECT_EQ(drive.list("C1CVN"), std::vector<std::string>(expected.begin(), expected.end()));
  for (const char* name : {"~RF0ABCD.TMP", "~RF1234.TMP", "~RF0ABCG.TMP", "~RF0BCDE.TMP"}) {
    EXPECT_EQ(drive.read_file(std::string("C1CVN/") + name), Bytes("the user's own")) << name;
  }
  // The living run's temporary is still its own, and a killed run leaves it behind in turn.
  living.kill_now();
  EXPECT_EQ(run_cvnsync(drive.root(), drive.root()).exit_code, 0);
  EXPECT_FALSE(drive.exists("C1CVN/" + living.name()));
  // What the runs themselves made and put in place is a plain file again.
  EXPECT_EQ(drive.dos_attribute_value("C1CVN/SYBASRW.LD4").value_or("0x20"), "0x20");
}

TEST(Leftovers, AKilledRunsTemporaryOnAnImageIsRemovedByTheNextRunThere) {
  REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy", "mattrib");
  image_tests::ScratchFolder scratch;
  const std::string image = scratch.path("c.img");
  ASSERT_TRUE(image_tests::make_image(image, {12, 512, 1440, ""}));
  const std::string master = scratch.path("master");
  const std::string user_file = scratch.path("user");
  image_tests::write_file(master, {'m', 'a', 's', 't', 'e', 'r'});
  image_tests::write_file(user_file, {'u', 's', 'e', 'r'});
  ASSERT_TRUE(image_tests::mtools("mmd", image, "::/CVN ::/C1CVN"));
  for (const char* target : {"::/CVN/SYBASRW.LD4", "::/C1CVN/SYBASRW.LD4"}) {
    ASSERT_TRUE(
        image_tests::mtools("mcopy", image, image_tests::shell_quoted(master) + " " + target));
  }
  ASSERT_TRUE(image_tests::mtools("mcopy", image,
                                  image_tests::shell_quoted(user_file) + " ::/C1CVN/~RF0ABCD.TMP"));
  ASSERT_TRUE(image_tests::mtools("mcopy", image,
                                  image_tests::shell_quoted(user_file) + " ::/C1CVN/~RF0BCDE.TMP"));
  ASSERT_TRUE(image_tests::mtools("mattrib", image, "+h +s +r ::/C1CVN/~RF0BCDE.TMP"));

  TemporaryHolder killed(image);
  ASSERT_NE(killed.name(), "");
  killed.kill_now();
  ASSERT_TRUE(names_in_working_directory(image).contains(killed.name()));

  const RunResult run = run_cvnsync(image, scratch.path(""));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(names_in_working_directory(image),
            (std::set<std::string>{"SYBASRW.LD4", "~RF0ABCD.TMP", "~RF0BCDE.TMP"}));
}

}  // namespace
