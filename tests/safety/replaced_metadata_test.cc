// What the host stores about a file survives each operation that replaces it (the start list
// merge, the printer table insertion, vermark's install, cvnsync's copy), run as the built
// programs: owner, group, mode, ACLs and every extended attribute stay as they were, a hard link
// stays one file with the other name, and the content is the new one.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "tests/safety/program_fixture.h"
#include "tests/support/retire_fixtures.h"

namespace safety {
namespace {

namespace ts = test_support;

void build_drive(const TempDrive& drive) {
  drive.write_file("c/CVN/VXSTRTLT.LD4", ts::start_list({ts::start_record_titled("Accounts")}));
  drive.write_file("c/CVN/PDTABLES.LD4",
                   ts::printer_table_file({{"Default", 'A', ts::sample_table_record(1)}}));
  drive.write_file("c/VP/VXOLIST.LOD", ts::object_entry("Budget", "BU", "", "BUD"));
  drive.write_file("c/VP/VXTBLA.LOD", ts::type_a_table(3));
  drive.write_file("c/VP/VXTBLB.LOD", ts::type_b_table({"\x03"
                                                        "abc"},
                                                       5));
  drive.write_file("c/CVN/cvver.ld4", "Corvane\r\nold\r\n3.0\r\n\x1A");
  drive.write_file("floppy/cvver.ld4", "Corvane Plus\r\nnew\r\n3.1\r\n");
  drive.write_file("c/CVN/SYBASRW.LD4", "the master file");
  drive.write_file("c/C1CVN/SYBASRW.LD4", "an old copy, longer than the master");
}

struct Operation {
  const char* name;
  ProgramCase program;
  std::string target;  // below the fixture's root
  int exit_code;
  bool makes_archive_only;  // the new file has a created file's DOS attributes
};

std::vector<Operation> operations() {
  const auto unvxplex = [](const char* answers) {
    return ProgramCase{"unvxplex", ts::unvxplex_path(), {"C:\\"}, answers, build_drive};
  };
  return {
      {"start list merge", unvxplex("y\nn\n"), "c/CVN/VXSTRTLT.LD4", 0, true},
      {"printer table insertion", unvxplex("n\ny\n"), "c/CVN/PDTABLES.LD4", 0, false},
      {"vermark install",
       {"vermark", ts::vermark_path(), {}, "", build_drive},
       "c/CVN/cvver.ld4",
       2,
       false},
      {"cvnsync copy",
       {"cvnsync", ts::cvnsync_path(), {}, "", build_drive},
       "c/C1CVN/SYBASRW.LD4",
       0,
       false},
  };
}

struct Metadata {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  std::map<std::string, std::string> extended;
};

std::string attribute_value(const std::string& path, const std::string& name) {
  const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
  std::string value(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) {
    value.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size()))));
  }
  return value;
}

Metadata metadata_of(const std::string& path) {
  Metadata metadata;
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  metadata.owner = info.st_uid;
  metadata.group = info.st_gid;
  metadata.mode = info.st_mode & 07777;
  metadata.inode = info.st_ino;
  metadata.links = info.st_nlink;
  std::string names(65536, '\0');
  const ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
  names.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  for (std::size_t start = 0; start < names.size(); start = names.find('\0', start) + 1) {
    const std::string name = names.c_str() + start;
    metadata.extended[name] = attribute_value(path, name);
  }
  return metadata;
}

uid_t nobody_uid() {
  const passwd* entry = ::getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 65534;
}
gid_t nogroup_gid() {
  const group* entry = ::getgrnam("nogroup");
  return entry != nullptr ? entry->gr_gid : 65534;
}

bool set_attribute(const std::string& path, const std::string& name, const std::string& value) {
  return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::string tool(const char* name) {
  for (const char* directory : {"/usr/bin/", "/bin/"}) {
    if (std::filesystem::exists(std::string(directory) + name)) {
      return std::string(directory) + name;
    }
  }
  return "";
}

// Gives `path` an ACL with setfacl; false where there is no setfacl or no ACL support.
bool set_acl(const std::string& path, const std::string& entries, bool default_acl = false) {
  if (tool("setfacl").empty()) {
    return false;
  }
  ts::RunOptions options;
  options.arguments = {default_acl ? "-d" : "-m", default_acl ? "-m" : entries};
  if (default_acl) {
    options.arguments.push_back(entries);
  }
  options.arguments.push_back(path);
  return ts::run_program(tool("setfacl"), options).exit_code == 0;
}

// Samba's binary DOSATTRIB of today: an empty hex text, then an NDR record (version 5, valid
// fields 0x11, attributes 0x20, a creation time). Its attributes are not read from it, but every
// byte of it must be kept.
const std::string kSambaBinaryDosAttribute(
    "\0\0\x05\0\x05\0\0\0\x11\0\0\0\x20\0\0\0"
    "\x80\x3e\xd5\xde\xb1\x9d\x01\x00",
    24);
// Older Samba: the attributes as hex text, a NUL, then binary data; the text is read.
const std::string kSambaHiddenDosAttribute("0x22\0\x01\0\x7f\xfe", 9);

struct Setting {
  const TempDrive& drive;
  std::string target;  // host path of the file
  std::string directory;
};

// A case sets up the target (and perhaps its directory) and says why it cannot, if it cannot.
struct MetadataCase {
  const char* name;
  bool needs_root;
  std::function<std::string(const Setting&)> set_up;
  bool run_as_nobody = false;
};

std::string chmod_to(const Setting& s, mode_t mode) {
  return ::chmod(s.target.c_str(), mode) == 0 ? "" : "chmod failed";
}

std::string user_note(const Setting& s) {
  return set_attribute(s.target, "user.note", std::string("keep\0me", 7))
             ? ""
             : "no user extended attributes here";
}

std::string samba_attribute(const Setting& s, const std::string& value) {
  return set_attribute(s.target, "user.DOSATTRIB", value) ? "" : "no user extended attributes here";
}

const MetadataCase kCases[] = {
    {"Mode600", false, [](const Setting& s) { return chmod_to(s, 0600); }},
    {"Mode640", false, [](const Setting& s) { return chmod_to(s, 0640); }},
    {"Mode660", false, [](const Setting& s) { return chmod_to(s, 0660); }},
    {"Mode664", false, [](const Setting& s) { return chmod_to(s, 0664); }},
    {"OwnerAndGroup", true,
     [](const Setting& s) {
       return ::chown(s.target.c_str(), nobody_uid(), nogroup_gid()) == 0 ? "" : "chown failed";
     }},
    {"GroupOnly", true,
     [](const Setting& s) {
       return ::chown(s.target.c_str(), static_cast<uid_t>(-1), nogroup_gid()) == 0
                  ? ""
                  : "chown failed";
     }},
    // A new file in a set-group-ID directory takes the directory's group.
    {"SetgidDirectory", true,
     [](const Setting& s) {
       return ::chown(s.directory.c_str(), static_cast<uid_t>(-1), nogroup_gid()) == 0 &&
                      ::chmod(s.directory.c_str(), 02775) == 0 &&
                      ::chown(s.target.c_str(), static_cast<uid_t>(-1), 0) == 0
                  ? ""
                  : "chown failed";
     }},
    {"AccessAcl", false,
     [](const Setting& s) {
       return set_acl(s.target, "u:nobody:rw-,g::r--,m::rw-") ? "" : "no ACLs here (or no setfacl)";
     }},
    // A new file in a directory with a default ACL gets an access ACL the old file lacks.
    {"DirectoryDefaultAcl", false,
     [](const Setting& s) {
       return set_acl(s.directory, "u:nobody:rwx", true) ? "" : "no ACLs here (or no setfacl)";
     }},
    {"UserAttribute", false, user_note},
    {"SambaBinaryDosAttribute", false,
     [](const Setting& s) { return samba_attribute(s, kSambaBinaryDosAttribute); }},
    {"SambaHiddenDosAttribute", false,
     [](const Setting& s) { return samba_attribute(s, kSambaHiddenDosAttribute); }},
    {"HardLink", false,
     [](const Setting& s) {
       return ::link(s.target.c_str(), (s.drive.root() + "/OTHER.LNK").c_str()) == 0
                  ? ""
                  : "link failed";
     }},
    // The program, run as nobody, may not give a file root's ownership.
    {"OwnerTheProcessMayNotSet", true,
     [](const Setting& s) {
       std::error_code ignored;
       for (const auto& entry : std::filesystem::recursive_directory_iterator(s.drive.root())) {
         std::filesystem::permissions(entry.path(), std::filesystem::perms::all,
                                      std::filesystem::perm_options::add, ignored);
       }
       return ::chmod(s.drive.root().c_str(), 0777) == 0 && ::chmod(s.target.c_str(), 0666) == 0
                  ? ""
                  : "chmod failed";
     },
     true},
};

void PrintTo(const MetadataCase& c, std::ostream* out) {
  *out << c.name;
}

class ReplacedMetadata : public testing::TestWithParam<MetadataCase> {};

TEST_P(ReplacedMetadata, EachReplacingOperationKeepsWhatTheHostStored) {
  const MetadataCase& c = GetParam();
  if (c.needs_root && !ts::running_as_root()) {
    GTEST_SKIP() << "needs root to give files other owners and groups";
  }
  if (c.run_as_nobody && tool("setpriv").empty()) {
    GTEST_SKIP() << "setpriv is not installed; it runs the program as nobody";
  }
  for (const Operation& operation : operations()) {
    SCOPED_TRACE(operation.name);
    const ProgramFixture reference(operation.program);
    ASSERT_EQ(reference.run().exit_code, operation.exit_code);
    const ts::Bytes new_content = *reference.drive().read_file(operation.target);

    const ProgramFixture fixture(operation.program);
    const std::string target = fixture.drive().host_path(operation.target);
    const Setting setting{fixture.drive(), target, std::filesystem::path(target).parent_path()};
    if (const std::string why_not = c.set_up(setting); !why_not.empty()) {
      GTEST_SKIP() << why_not;
    }
    const Metadata before = metadata_of(target);
    const std::vector<std::string> as_nobody = {tool("setpriv"), "--reuid=nobody",
                                                "--regid=nogroup", "--clear-groups"};
    const RunResult result = fixture.run(c.run_as_nobody ? as_nobody : std::vector<std::string>{});
    ASSERT_EQ(result.exit_code, operation.exit_code) << result.out << result.err;
    EXPECT_EQ(fixture.drive().read_file(operation.target), new_content);

    const Metadata after = metadata_of(target);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode << " was " << before.mode;
    Metadata expected = before;
    if (operation.makes_archive_only && before.extended.contains("user.DOSATTRIB") &&
        before.extended.at("user.DOSATTRIB").starts_with("0x22")) {
      expected.extended["user.DOSATTRIB"] = "0x20";  // the DOS attributes change: text form
    }
    EXPECT_EQ(after.extended, expected.extended);
    EXPECT_EQ(after.links, before.links);
    if (before.links > 1 || c.run_as_nobody) {
      EXPECT_EQ(after.inode, before.inode) << "rewritten in place, the file stays the same";
    }
    if (before.links > 1) {
      EXPECT_EQ(fixture.drive().read_file("OTHER.LNK"), new_content);
    }
    for (const std::string& name :
         fixture.drive().list(std::filesystem::path(operation.target).parent_path().string())) {
      EXPECT_TRUE(name.find(".TMP") == std::string::npos) << "left behind: " << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacedMetadata, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MetadataCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace safety
