// Virtual machine disks and NBD exports as set-up makes drives of them: each format served
// by qemu-nbd and read and written in place, partitions, a backing chain read through and
// written on top, write protection, and the one-line errors of a disk or export that cannot
// be used. No qemu-nbd outlives the drives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/image/volume_fault.h"
#include "platform/linux/posix_host_fs.h"
#include "platform/start/host_setup.h"
#include "tests/support/image_tools.h"
#include "tests/support/nbd_tools.h"

namespace nbd_tests {
namespace {

using image_tests::mtools;
using image_tests::read_file;
using image_tests::shell_quoted;
using image_tests::write_file;
using platform::Dos;
using platform::Environment;
using platform::FileHandle;

struct Format {
  const char* qemu_name;
  const char* options;  // qemu-img convert -o
};
// Each format, VMDK also as a descriptor file beside its flat extent and VHD also fixed (its
// only signature the footer at its end).
constexpr Format kFormats[] = {{"qcow2", ""},
                               {"vmdk", ""},
                               {"vmdk", "subformat=monolithicFlat"},
                               {"vdi", ""},
                               {"vpc", ""},
                               {"vpc", "subformat=fixed"},
                               {"vhdx", ""}};

struct SetUpHost {
  platform::PosixHostFs fs;
  std::unique_ptr<Dos> dos;
  std::string error;
  SetUpHost(const Environment& environment, const std::string& working_directory) {
    dos = platform::set_up_host(fs, environment, working_directory, error);
  }
};

std::string read_all(Dos& dos, const std::string& path) {
  FileHandle handle = -1;
  if (!dos.open(path, platform::Access::kRead, platform::Share::kDenyNone, handle)) {
    return "(open failed: " + std::to_string(dos.last_error()) + ")";
  }
  std::string content(4096, '\0');
  std::size_t got = 0;
  const bool read = dos.read(handle, content.data(), content.size(), got);
  dos.close(handle);
  return read ? content.substr(0, got) : "(read failed)";
}

bool write_all(Dos& dos, const std::string& path, const std::string& text) {
  FileHandle handle = -1;
  if (!dos.create(path, handle)) {
    return false;
  }
  const bool wrote = dos.write(handle, text.data(), text.size());
  return dos.close(handle) && wrote;
}

class VmDiskSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_QEMU_TOOLS(); }

  // A FAT16 volume holding A.TXT, as a raw image.
  std::string raw_volume(const std::string& name) {
    const std::string path = scratch_.path(name);
    std::remove(path.c_str());
    EXPECT_TRUE(image_tests::make_image(path, {16, 512, 16384, ""}));
    write_file(scratch_.path("a.txt"), {'o', 'n', ' ', 'd', 'i', 's', 'k'});
    EXPECT_TRUE(mtools("mcopy", path, shell_quoted(scratch_.path("a.txt")) + " ::/A.TXT"));
    return path;
  }

  std::string disk_of(const std::string& format, const std::string& options = "") {
    const std::string disk = scratch_.path("c." + format);
    std::remove(disk.c_str());
    EXPECT_TRUE(convert_from_raw(raw_volume("c.img"), format, disk, options));
    return disk;
  }

  Environment drive_c(const std::string& value) {
    return {{"DOS_DRIVE_C", value}, {"DOS_CURRENT_DRIVE", "C"}};
  }

  image_tests::ScratchFolder scratch_;
};

TEST_F(VmDiskSetupTest, EachFormatIsReadAndWrittenInPlaceAndItsServerEndsWithTheDrive) {
  for (const auto& [format, options] : kFormats) {
    SCOPED_TRACE(std::string(format) + " " + options);
    const std::string disk = disk_of(format, options);
    {
      SetUpHost host(drive_c(disk), scratch_.path(""));
      ASSERT_NE(host.dos, nullptr) << format << ": " << host.error;
      EXPECT_EQ(read_all(*host.dos, "A.TXT"), "on disk") << format;
      EXPECT_TRUE(write_all(*host.dos, "NEW.TXT", "written through qemu-nbd")) << format;
      EXPECT_EQ(qemu_nbd_serving(disk).size(), 1u) << format;
    }
    EXPECT_TRUE(qemu_nbd_serving(disk).empty()) << format << ": qemu-nbd left running";
    EXPECT_EQ(qemu_img_check(disk, format), "") << format;
    const std::string raw = scratch_.path("back.img");
    ASSERT_TRUE(convert_to_raw(disk, format, raw)) << format;
    EXPECT_TRUE(image_tests::fsck_findings(raw).empty()) << format;
    std::string text;
    EXPECT_TRUE(mtools("mtype", raw, "::/NEW.TXT", &text)) << format;
    EXPECT_EQ(text, "written through qemu-nbd") << format;
  }
}

TEST_F(VmDiskSetupTest, PartitionsOfADiskAreDrivesOnOneServer) {
  const std::string raw = scratch_.path("disk.img");
  ASSERT_TRUE(image_tests::make_partitioned_disk(
      raw, "20M",
      "label: dos\nstart=2048, size=20480, type=6\nstart=26624, size=12288, type=f\n"
      "start=28672, size=8192, type=1\n"));
  ASSERT_TRUE(image_tests::format_partition(raw, 2048, 10240, 16));
  ASSERT_TRUE(image_tests::format_partition(raw, 28672, 4096, 12));
  write_file(scratch_.path("p.txt"), {'l', 'o', 'g', 'i', 'c', 'a', 'l'});
  ASSERT_TRUE(mtools("mcopy", raw + "@@" + std::to_string(28672ull * 512),
                     shell_quoted(scratch_.path("p.txt")) + " ::/P.TXT"));
  const std::string disk = scratch_.path("disk.qcow2");
  ASSERT_TRUE(convert_from_raw(raw, "qcow2", disk));
  SetUpHost host({{"DOS_DRIVE_C", disk}, {"DOS_DRIVE_D", disk}, {"DOS_PARTITION_D", "5"},
                  {"DOS_CURRENT_DRIVE", "D"}},
                 scratch_.path(""));
  ASSERT_NE(host.dos, nullptr) << host.error;
  EXPECT_EQ(read_all(*host.dos, "D:P.TXT"), "logical");
  EXPECT_TRUE(write_all(*host.dos, "C:ON1.TXT", "first partition"));
  EXPECT_EQ(qemu_nbd_serving(disk).size(), 1u);
}

TEST_F(VmDiskSetupTest, ASnapshotIsReadThroughItsChainAndWrittenOnTop) {
  const std::string base = scratch_.path("base.qcow2");
  ASSERT_TRUE(convert_from_raw(raw_volume("base.img"), "qcow2", base));
  const std::string top = scratch_.path("top.qcow2");
  image_tests::run("qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 " + shell_quoted(top));
  const std::vector<std::uint8_t> base_before = read_file(base);
  {
    SetUpHost host(drive_c(top), scratch_.path(""));
    ASSERT_NE(host.dos, nullptr) << host.error;
    EXPECT_EQ(read_all(*host.dos, "A.TXT"), "on disk");
    EXPECT_TRUE(write_all(*host.dos, "TOP.TXT", "on the snapshot"));
  }
  EXPECT_TRUE(read_file(base) == base_before) << "the backing file was written";
  EXPECT_EQ(qemu_img_check(top, "qcow2"), "");
  const std::string raw = scratch_.path("back.img");
  ASSERT_TRUE(convert_to_raw(top, "qcow2", raw));
  EXPECT_TRUE(image_tests::fsck_findings(raw).empty());
  std::string text;
  EXPECT_TRUE(mtools("mtype", raw, "::/TOP.TXT", &text));
  EXPECT_EQ(text, "on the snapshot");
}

TEST_F(VmDiskSetupTest, ADiskWithoutWriteBitIsAWriteProtectedDrive) {
  const std::string disk = disk_of("qcow2");
  ASSERT_EQ(chmod(disk.c_str(), 0444), 0);
  const std::vector<std::uint8_t> before = read_file(disk);
  SetUpHost host(drive_c(disk), scratch_.path(""));
  ASSERT_NE(host.dos, nullptr) << host.error;
  EXPECT_EQ(read_all(*host.dos, "A.TXT"), "on disk");
  EXPECT_FALSE(host.dos->remove("A.TXT"));
  EXPECT_EQ(host.dos->last_error(), platform::kWriteProtect);
  host.dos.reset();
  EXPECT_TRUE(read_file(disk) == before);
}

// A running VM holds its disk with qemu's image lock; qemu-nbd here stands in for it.
TEST_F(VmDiskSetupTest, ADiskThatQemuHoldsIsInUseByAnotherProcess) {
  const std::string disk = disk_of("qcow2");
  const std::string socket = scratch_.path("vm.sock");
  Server vm({"qemu-nbd", "-f", "qcow2", "-t", "-k", socket, "--pid-file", socket + ".pid", disk},
            socket, socket + ".pid");
  ASSERT_TRUE(vm.running());
  SetUpHost host(drive_c(disk), scratch_.path(""));
  EXPECT_EQ(host.dos, nullptr);
  EXPECT_EQ(host.error, "DOS_DRIVE_C=" + disk + ": in use by another process");
  vm.stop();
  SetUpHost after(drive_c(disk), scratch_.path(""));
  EXPECT_NE(after.dos, nullptr) << after.error;
}

// qcow2 records its backing file's format in a header extension; with its type changed qemu
// no longer knows it and would probe.
void forget_backing_format(const std::string& path) {
  std::vector<std::uint8_t> bytes = read_file(path);
  const std::uint8_t magic[] = {0xE2, 0x79, 0x2A, 0xCA};
  const auto at = std::search(bytes.begin(), bytes.begin() + 4096, std::begin(magic),
                              std::end(magic));
  ASSERT_NE(at, bytes.begin() + 4096);
  *at = 0x12;
  write_file(path, bytes);
}

TEST_F(VmDiskSetupTest, ADiskThatCannotBeServedIsAHostNotSetUpNamingTheCause) {
  const std::string raw = raw_volume("base.img");
  const std::string base = scratch_.path("base.qcow2");
  ASSERT_TRUE(convert_from_raw(raw, "qcow2", base));
  // qemu-img times its key derivation for an encrypted disk and now and then, on a loaded
  // machine, gives up ("Unable to get accurate CPU usage"): a failed create is tried again.
  const auto make_top = [&](const std::string& name, const std::string& options) {
    const std::string top = scratch_.path(name);
    int status = -1;
    std::string output;
    for (int attempt = 0; attempt < 3 && status != 0; ++attempt) {
      output = image_tests::run("qemu-img create -q -f qcow2 " + options + " " +
                                    shell_quoted(top),
                                &status);
    }
    EXPECT_EQ(status, 0) << name << ": " << output;
    return top;
  };
  const std::string orphan = make_top("orphan.qcow2", "-b base.qcow2 -F qcow2");
  const std::string moved = scratch_.path("moved.qcow2");
  ASSERT_TRUE(convert_from_raw(raw, "qcow2", moved));
  const std::string gone = make_top("gone.qcow2", "-b moved.qcow2 -F qcow2");
  std::remove(moved.c_str());
  const std::string json = make_top(
      "json.qcow2", "-u -o size=8M -F raw -b " +
                        shell_quoted("json:{\"file\":{\"driver\":\"file\",\"filename\":\"" + raw +
                                     "\"}}"));
  const std::string unrecorded = make_top("unrecorded.qcow2", "-b base.qcow2 -F qcow2");
  forget_backing_format(unrecorded);
  const std::string encrypted = make_top(
      "secret.qcow2",
      "--object secret,id=s0,data=pw -o encrypt.format=luks,encrypt.key-secret=s0,encrypt.iter-time=10,size=8M");
  const std::string stream = scratch_.path("stream.vmdk");
  image_tests::run("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized " +
                   shell_quoted(raw) + " " + shell_quoted(stream));
  struct Case {
    std::string disk;
    std::string error;  // the whole line after "DOS_DRIVE_C=DISK: ", or a part of it
    bool whole;
  };
  const Case cases[] = {
      {gone, "moved.qcow2", false},
      {json, "backing file json:{\"file\":{\"driver\":\"file\",\"filename\":\"" + raw +
                 "\"}} is not a local file",
       true},
      {unrecorded, "backing file base.qcow2 has no recorded format", true},
      {encrypted, "an encrypted disk", true},
      {stream, "a streamOptimized VMDK, which qemu cannot write in place", true},
      {"nbd+unix:///?socket=" + scratch_.path("none.sock"), "NBD server: ", false},
  };
  for (const Case& c : cases) {
    SetUpHost host(drive_c(c.disk), scratch_.path(""));
    EXPECT_EQ(host.dos, nullptr) << c.disk;
    const std::string prefix = "DOS_DRIVE_C=" + c.disk + ": ";
    ASSERT_TRUE(host.error.starts_with(prefix)) << host.error;
    const std::string cause = host.error.substr(prefix.size());
    if (c.whole) {
      EXPECT_EQ(cause, c.error);
    } else {
      EXPECT_NE(cause.find(c.error), std::string::npos) << cause;
    }
    EXPECT_EQ(host.error.find('\n'), std::string::npos) << host.error;
  }
  SetUpHost sound(drive_c(orphan), scratch_.path(""));
  EXPECT_NE(sound.dos, nullptr) << sound.error;
}

TEST_F(VmDiskSetupTest, WithoutQemuNbdTheErrorNamesItsPackage) {
  const std::string disk = disk_of("vdi");
  const char* saved = std::getenv("PATH");
  const std::string path = saved != nullptr ? saved : "";
  setenv("PATH", scratch_.path("").c_str(), 1);
  SetUpHost host(drive_c(disk), scratch_.path(""));
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(host.dos, nullptr);
  EXPECT_EQ(host.error, "DOS_DRIVE_C=" + disk +
                            ": a VDI disk, but qemu-nbd is not installed (Debian package qemu-utils)");
}

}  // namespace
}  // namespace nbd_tests
