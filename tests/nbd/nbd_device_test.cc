// The NBD block device against a real server (nbdkit on a private socket): what it reads,
// writes and flushes reaches the file behind the export; a read-only export refuses writes;
// and after any failure (a server error, a server that ends, one that does not answer) every
// later request fails, so nothing more is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/nbd/host_tool.h"
#include "platform/nbd/nbd_device.h"
#include "platform/nbd/read_cache.h"
#include "tests/support/image_tools.h"
#include "tests/support/nbd_tools.h"

namespace nbd_tests {
namespace {

using image_tests::patterned_bytes;
using image_tests::read_file;
using image_tests::write_file;
using platform::nbd::NbdDevice;

constexpr std::size_t kDiskBytes = 64 * 1024;

class NbdDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_nbdkit()) {
      GTEST_SKIP() << "needs nbdkit";
    }
    write_file(disk_, patterned_bytes(kDiskBytes, 3));
  }

  std::unique_ptr<NbdDevice> connect(const Server& server, std::string& problem,
                                     std::chrono::milliseconds timeout =
                                         platform::nbd::kDefaultTimeout) {
    return NbdDevice::connect_uri(server.uri(), problem, timeout);
  }

  image_tests::ScratchFolder scratch_;
  std::string disk_ = scratch_.path("disk.img");
  std::string socket_ = scratch_.path("nbd.sock");
};

TEST_F(NbdDeviceTest, ReadsWritesAndFlushesTheExportedFile) {
  Server server(nbdkit_command(socket_, {}, {"file", disk_}), socket_);
  ASSERT_TRUE(server.running());
  std::string problem;
  auto device = connect(server, problem);
  ASSERT_NE(device, nullptr) << problem;
  EXPECT_EQ(device->sector_count(), kDiskBytes / 512);
  EXPECT_FALSE(device->read_only());

  std::vector<std::uint8_t> sectors(1024);
  ASSERT_TRUE(device->read_sectors(10, sectors));
  const std::vector<std::uint8_t> original = patterned_bytes(kDiskBytes, 3);
  EXPECT_TRUE(std::equal(sectors.begin(), sectors.end(), original.begin() + 10 * 512));

  const std::vector<std::uint8_t> written = patterned_bytes(1536, 9);
  ASSERT_TRUE(device->write_sectors(100, written));
  ASSERT_TRUE(device->flush());
  const std::vector<std::uint8_t> on_file = read_file(disk_);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), on_file.begin() + 100 * 512));

  // Requests outside the disk are refused without breaking the connection.
  EXPECT_FALSE(device->read_sectors(kDiskBytes / 512 - 1, sectors));
  EXPECT_FALSE(device->broken());
  EXPECT_TRUE(device->read_sectors(0, sectors));
}

TEST_F(NbdDeviceTest, AReadOnlyExportRefusesWritesWithoutSendingThem) {
  Server server(nbdkit_command(socket_, {}, {"-r", "file", disk_}), socket_);
  ASSERT_TRUE(server.running());
  std::string problem;
  auto device = connect(server, problem);
  ASSERT_NE(device, nullptr) << problem;
  EXPECT_TRUE(device->read_only());
  std::vector<std::uint8_t> sector(512, 0xAA);
  EXPECT_FALSE(device->write_sectors(0, sector));
  EXPECT_TRUE(device->flush());
  EXPECT_TRUE(device->read_sectors(0, sector));
  EXPECT_TRUE(read_file(disk_) == patterned_bytes(kDiskBytes, 3));
}

// Windows are read ahead of a forward run of reads while writes wait to be sent: whatever the
// server takes first, every read returns the bytes written before it. The server holds each
// write back, so a window read ahead before a write of its bytes carries the old bytes.
TEST_F(NbdDeviceTest, ReadsSeeTheWritesMadeBeforeThemAlsoWhereWindowsAreReadAhead) {
  constexpr std::size_t kWindowSectors = platform::nbd::ReadCache::kWindowBytes / 512;
  constexpr std::size_t kSectors = 16 * kWindowSectors;
  std::vector<std::uint8_t> expected = patterned_bytes(kSectors * 512, 5);
  write_file(disk_, expected);
  Server server(nbdkit_command(socket_, {"delay"}, {"file", disk_, "wdelay=100ms"}), socket_);
  ASSERT_TRUE(server.running());
  std::string problem;
  auto device = connect(server, problem);
  ASSERT_NE(device, nullptr) << problem;
  const auto write = [&](std::size_t sector, std::size_t count, std::uint32_t seed) {
    const std::vector<std::uint8_t> bytes = patterned_bytes(count * 512, seed);
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    return device->write_sectors(sector, bytes);
  };
  const auto reads_as_written = [&](std::size_t sector, std::size_t count) {
    std::vector<std::uint8_t> bytes(count * 512);
    return device->read_sectors(sector, bytes) &&
           std::equal(bytes.begin(), bytes.end(),
                      expected.begin() + static_cast<std::ptrdiff_t>(sector * 512));
  };
  ASSERT_TRUE(reads_as_written(0, 1));
  ASSERT_TRUE(reads_as_written(kWindowSectors, 1));  // the windows after it are read ahead
  ASSERT_TRUE(write(3 * kWindowSectors + 10, 2, 6));
  EXPECT_TRUE(reads_as_written(3 * kWindowSectors, 8));
  EXPECT_TRUE(reads_as_written(2 * kWindowSectors, 3 * kWindowSectors));
  // A large read over a write not yet sent, and one over a window read ahead before a write.
  ASSERT_TRUE(write(9 * kWindowSectors - 1, 3, 7));
  EXPECT_TRUE(reads_as_written(8 * kWindowSectors, 2 * kWindowSectors));
  ASSERT_TRUE(write(11 * kWindowSectors + 1, 1, 8));
  EXPECT_TRUE(reads_as_written(10 * kWindowSectors + 4, 2 * kWindowSectors));
  ASSERT_TRUE(device->flush());
  EXPECT_TRUE(read_file(disk_) == expected);
}

// A device closed with windows still being read ahead waits for their replies before it
// disconnects: qemu-nbd takes a connection dropped under replies it is sending as a failure.
TEST_F(NbdDeviceTest, ClosingWaitsForTheReadsAheadSoTheServerEndsCleanly) {
  if (!image_tests::have_tools({"qemu-nbd", "qemu-img"})) {
    GTEST_SKIP() << "needs qemu-nbd and qemu-img (qemu-utils)";
  }
  write_file(disk_, patterned_bytes(64 * platform::nbd::ReadCache::kWindowBytes, 8));
  const std::string qcow2 = scratch_.path("disk.qcow2");
  image_tests::run("qemu-img convert -f raw -O qcow2 " + image_tests::shell_quoted(disk_) + " " +
                   image_tests::shell_quoted(qcow2));
  for (int run = 0; run < 5; ++run) {
    const int errors = platform::nbd::anonymous_file();
    ASSERT_GE(errors, 0);
    std::string problem;
    auto device = NbdDevice::start_server({"qemu-nbd", "--format", "qcow2", qcow2}, errors, problem);
    ASSERT_NE(device, nullptr) << problem;
    std::vector<std::uint8_t> sector(512);
    ASSERT_TRUE(device->read_sectors(0, sector));
    ASSERT_TRUE(device->read_sectors(platform::nbd::ReadCache::kWindowBytes / 512, sector));
    device.reset();
    EXPECT_EQ(platform::nbd::text_of(errors), "") << "run " << run;
    ::close(errors);
  }
}

// Each way a request can fail breaks the device: the write after it is not sent.
TEST_F(NbdDeviceTest, AfterAnyFailureNothingMoreIsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> filters;
    std::vector<std::string> parameters;
    bool end_server;
    std::chrono::milliseconds timeout;
  };
  const Case cases[] = {
      {"server error on read", {"error"}, {"error-pread-rate=1", "error-pread=EIO"}, false,
       platform::nbd::kDefaultTimeout},
      {"server ends", {}, {}, true, platform::nbd::kDefaultTimeout},
      // Reads only are held back: the connection is made well within the timeout.
      {"no reply in time", {"delay"}, {"rdelay=20"}, false, std::chrono::milliseconds(1000)},
  };
  for (const Case& c : cases) {
    write_file(disk_, patterned_bytes(kDiskBytes, 3));
    std::vector<std::string> plugin{"file", disk_};
    plugin.insert(plugin.end(), c.parameters.begin(), c.parameters.end());
    Server server(nbdkit_command(socket_, c.filters, plugin), socket_);
    ASSERT_TRUE(server.running()) << c.name;
    std::string problem;
    auto device = connect(server, problem, c.timeout);
    ASSERT_NE(device, nullptr) << c.name << ": " << problem;
    if (c.end_server) {
      server.stop(9);
    }
    std::vector<std::uint8_t> sector(512);
    EXPECT_FALSE(device->read_sectors(0, sector)) << c.name;
    EXPECT_TRUE(device->broken()) << c.name;
    const std::vector<std::uint8_t> changed(512, 0x55);
    EXPECT_FALSE(device->write_sectors(1, changed)) << c.name;
    EXPECT_FALSE(device->flush()) << c.name;
    server.stop();
    EXPECT_TRUE(read_file(disk_) == patterned_bytes(kDiskBytes, 3)) << c.name;
  }
}

TEST_F(NbdDeviceTest, AServerThatCannotBeReachedOrHasNoSuchExportIsNamed) {
  std::string problem;
  EXPECT_EQ(NbdDevice::connect_uri("nbd+unix:///?socket=" + socket_, problem), nullptr);
  EXPECT_NE(problem.find("NBD server"), std::string::npos) << problem;
  Server server(nbdkit_command(socket_, {"exportname"}, {"file", disk_, "exportname=disk",
                                                         "exportname-strict=true"}),
                socket_);
  ASSERT_TRUE(server.running());
  problem.clear();
  EXPECT_EQ(NbdDevice::connect_uri(server.uri("other"), problem), nullptr);
  EXPECT_NE(problem.find("NBD server"), std::string::npos) << problem;
  EXPECT_NE(NbdDevice::connect_uri(server.uri("disk"), problem), nullptr) << problem;
}

}  // namespace
}  // namespace nbd_tests
