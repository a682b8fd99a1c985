// The qcow2 header's judgement, on disks qemu-img makes: only a disk that needs no other file
// (no backing file, no external data file) and no key stands alone; every other file goes to
// qemu-img for its chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nbd/qcow2_header.h"
#include "tests/support/image_tools.h"

namespace nbd_tests {
namespace {

using image_tests::shell_quoted;
using platform::nbd::qcow2_file_stands_alone;

TEST(Qcow2Header, OnlyADiskThatNeedsNoOtherFileStandsAlone) {
  if (!image_tests::have_tools({"qemu-img"})) {
    GTEST_SKIP() << "needs qemu-img (qemu-utils)";
  }
  image_tests::ScratchFolder scratch;
  struct Case {
    const char* name;
    const char* options;  // qemu-img create, after -f qcow2
    bool stands_alone;
  };
  const Case cases[] = {
      {"plain.qcow2", "-o size=4M", true},
      {"version2.qcow2", "-o compat=0.10,size=4M", true},
      {"top.qcow2", "-b plain.qcow2 -F qcow2", false},
      {"data.qcow2", "-o data_file=data.raw,size=4M", false},
  };
  for (const Case& c : cases) {
    const std::string path = scratch.path(c.name);
    int status = 0;
    const std::string output = image_tests::run(
        "cd " + shell_quoted(scratch.path("")) + " && qemu-img create -q -f qcow2 " + c.options +
            " " + shell_quoted(path),
        &status);
    ASSERT_EQ(status, 0) << c.name << ": " << output;
    EXPECT_EQ(qcow2_file_stands_alone(path), c.stands_alone) << c.name;
  }
  // A disk with a key (qemu-img takes seconds to make one: its header is changed here), one
  // that is not qcow2 at all, one cut short.
  std::vector<std::uint8_t> header = image_tests::read_file(scratch.path("plain.qcow2"));
  header[35] = 2;  // the encryption method, a big-endian number at 32: LUKS
  image_tests::write_file(scratch.path("secret.qcow2"), header);
  EXPECT_FALSE(qcow2_file_stands_alone(scratch.path("secret.qcow2")));
  image_tests::write_file(scratch.path("raw.img"), std::vector<std::uint8_t>(4096, 0));
  EXPECT_FALSE(qcow2_file_stands_alone(scratch.path("raw.img")));
  header[35] = 0;
  header.resize(80);  // a version 3 header is 104 bytes or more
  image_tests::write_file(scratch.path("short.qcow2"), header);
  EXPECT_FALSE(qcow2_file_stands_alone(scratch.path("short.qcow2")));
  EXPECT_FALSE(qcow2_file_stands_alone(scratch.path("missing.qcow2")));
}

}  // namespace
}  // namespace nbd_tests
