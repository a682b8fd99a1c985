// The programs on a folder that a real Samba serves to DOS clients with `store dos attributes
// = yes`: the attributes a client sets (stored in Samba's binary form) are the ones the programs
// go by, and after a replacement the client reads back what the drive model says: the same
// attributes, or the archive bit alone where the file is made new, and the same creation time.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <optional>
#include <string>

#include "tests/support/image_tools.h"
#include "tests/support/private_smbd.h"
#include "tests/support/retire_fixtures.h"
#include "tests/support/temp_drive.h"

namespace {

using namespace test_support;

class SambaShare : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!user_xattrs_supported()) {
      GTEST_SKIP() << "Samba stores DOS attributes in user xattrs, which $TMPDIR does not keep";
    }
    smbd_.emplace(scratch_.path(""), share_.root());
    if (!smbd_->not_serving_because().empty()) {
      GTEST_SKIP() << smbd_->not_serving_because();
    }
  }

  // smbclient's setmode, as a DOS client of the share sets attributes.
  void set_mode(const std::string& path, const std::string& mode) {
    smbd_->client("setmode " + path + " " + mode);
  }

  // What Samba stored on the host.
  std::string stored_value(const std::string& relative) const {
    char value[256];
    const ssize_t size =
        ::lgetxattr(share_.host_path(relative).c_str(), "user.DOSATTRIB", value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
  }

  RunResult run_on(const std::string& folder, const std::string& program,
                   std::vector<std::string> arguments = {}, std::string input = "") {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.environment = {{"DOS_DRIVE_C", share_.host_path(folder)}};
    options.working_directory = share_.host_path(folder);
    options.input = std::move(input);
    return run_program(program, options);
  }

  image_tests::ScratchFolder scratch_;
  TempDrive share_;
  std::optional<PrivateSmbd> smbd_;
};

struct ClientView {
  std::optional<unsigned> attributes;
  std::optional<std::string> created;
  bool operator==(const ClientView&) const = default;
};

TEST_F(SambaShare, CvnsyncCopiesIntoWhatTheClientSeesAndKeepsItsAttributes) {
  share_.write_file("sync/CVN/SYBASRW.LD4", "master");
  for (const char* folder : {"C1CVN", "C2CVN", "C3CVN", "C9CVN"}) {
    share_.write_file(std::string("sync/") + folder + "/SYBASRW.LD4", "old copy");
  }
  set_mode("sync\\C1CVN\\SYBASRW.LD4", "+h");
  set_mode("sync\\C1CVN\\SYBASRW.LD4", "+s");
  set_mode("sync\\C1CVN\\SYBASRW.LD4", "+a");
  set_mode("sync\\C2CVN\\SYBASRW.LD4", "+a");
  set_mode("sync\\C3CVN", "+h");               // the search does not return a hidden directory
  set_mode("sync\\C9CVN\\SYBASRW.LD4", "+r");  // last in name order: its failure ends the run
  ASSERT_EQ(stored_value("sync/C1CVN/SYBASRW.LD4").substr(0, 1), std::string(1, '\0'))
      << "Samba wrote the text form";
  std::map<std::string, ClientView> before;
  for (const char* folder : {"C1CVN", "C2CVN", "C9CVN"}) {
    const std::string path = std::string("sync\\") + folder + "\\SYBASRW.LD4";
    before[folder] = {smbd_->attributes(path), smbd_->creation_time(path)};
  }
  const std::string c1_value = stored_value("sync/C1CVN/SYBASRW.LD4");
  ASSERT_EQ(before["C1CVN"].attributes, 0x26u);
  ASSERT_EQ(before["C9CVN"].attributes.value_or(0) & 0x01u, 0x01u);

  const RunResult run = run_on("sync", cvnsync_path());
  EXPECT_EQ(run.exit_code, 1) << "the read-only target is refused";
  EXPECT_EQ(share_.read_file("sync/C1CVN/SYBASRW.LD4"), Bytes("master"));
  EXPECT_EQ(share_.read_file("sync/C2CVN/SYBASRW.LD4"), Bytes("master"));
  EXPECT_EQ(share_.read_file("sync/C3CVN/SYBASRW.LD4"), Bytes("old copy"));
  EXPECT_EQ(share_.read_file("sync/C9CVN/SYBASRW.LD4"), Bytes("old copy"));
  for (const char* folder : {"C1CVN", "C2CVN", "C9CVN"}) {
    const std::string path = std::string("sync\\") + folder + "\\SYBASRW.LD4";
    EXPECT_EQ((ClientView{smbd_->attributes(path), smbd_->creation_time(path)}), before[folder])
        << folder;
  }
  EXPECT_EQ(stored_value("sync/C1CVN/SYBASRW.LD4"), c1_value);
}

TEST_F(SambaShare, UnvxplexGoesByTheClientsAttributesAndChangesOnlyTheAttributeField) {
  share_.write_file("retire/CVN/VXSTRTLT.LD4", start_list({start_record_titled("Budget")}));
  share_.write_file("retire/VP/VXOLIST.LOD", object_entry("Accounts", "AP", "", "APP"));
  share_.write_file("retire/HIDVP/VXOLIST.LOD", object_entry("Hidden", "HD", "", "HID"));
  set_mode("retire\\VP\\VXOLIST.LOD", "+h");  // found all the same: detection asks by name
  set_mode("retire\\VP\\VXOLIST.LOD", "+s");
  set_mode("retire\\HIDVP", "+h");  // the walk does not enter a hidden directory
  set_mode("retire\\CVN\\VXSTRTLT.LD4", "+h");
  const std::string start_list = "retire\\CVN\\VXSTRTLT.LD4";
  ASSERT_EQ(smbd_->attributes(start_list), 0x02u);
  const std::optional<std::string> created = smbd_->creation_time(start_list);
  const std::string value_before = stored_value("retire/CVN/VXSTRTLT.LD4");

  const RunResult merged = run_on("retire", unvxplex_path(), {"C:\\"}, "y\nn\nn\n");
  EXPECT_EQ(merged.exit_code, 0) << merged.out;
  EXPECT_EQ(start_list_titles(*share_.read_file("retire/CVN/VXSTRTLT.LD4")),
            (std::vector<std::string>{"Accounts", "Budget"}));
  // A merged start list is a new file to DOS: the archive bit alone, its creation time kept.
  EXPECT_EQ(smbd_->attributes(start_list), 0x20u);
  EXPECT_EQ(smbd_->creation_time(start_list), created);
  const std::string value_after = stored_value("retire/CVN/VXSTRTLT.LD4");
  ASSERT_EQ(value_after.size(), value_before.size());
  for (std::size_t i = 0; i < value_before.size(); ++i) {
    if (i != 12) {  // the attribute field's low byte, after an empty hex string
      EXPECT_EQ(value_after[i], value_before[i]) << "byte " << i;
    }
  }

  set_mode(start_list, "+r");
  const Bytes read_only = *share_.read_file("retire/CVN/VXSTRTLT.LD4");
  const RunResult refused = run_on("retire", unvxplex_path(), {"C:\\"}, "y\nn\nn\n");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(share_.read_file("retire/CVN/VXSTRTLT.LD4"), read_only);
  EXPECT_EQ(smbd_->attributes(start_list), 0x21u);
}

}  // namespace
