// Virtual machine disk formats told by their signatures alone: the file's first bytes, or for
// a VHD its footer at the end (512 bytes, or 511 from old tools). A FAT volume, a partitioned
// disk or a file too short for a signature is a raw image.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/nbd/disk_format.h"

namespace nbd_tests {
namespace {

using platform::nbd::disk_format_of;

std::vector<std::uint8_t> bytes_with(std::size_t size, std::size_t offset, const std::string& text) {
  std::vector<std::uint8_t> bytes(size, 0);
  std::memcpy(bytes.data() + offset, text.data(), text.size());
  return bytes;
}

TEST(DiskFormat, EachSignatureNamesItsFormatAndNothingElseDoes) {
  const std::vector<std::uint8_t> zeros(512, 0);
  std::vector<std::uint8_t> fat_boot_sector = bytes_with(512, 3, "MSDOS5.0");
  fat_boot_sector[510] = 0x55;
  fat_boot_sector[511] = 0xAA;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    std::optional<std::string> format;
  };
  const Case cases[] = {
      {"qcow2", bytes_with(512, 0, "QFI\xfb"), zeros, "qcow2"},
      {"sparse VMDK", bytes_with(512, 0, "KDMV"), zeros, "vmdk"},
      {"ESX sparse VMDK", bytes_with(512, 0, "COWD"), zeros, "vmdk"},
      {"VMDK descriptor", bytes_with(512, 0, "# Disk DescriptorFile\nversion=1\n"), zeros, "vmdk"},
      {"VDI", bytes_with(512, 0x40, "\x7f\x10\xda\xbe"), zeros, "vdi"},
      {"VHDX", bytes_with(512, 0, "vhdxfile"), zeros, "vhdx"},
      {"dynamic VHD", bytes_with(512, 0, "conectix"), bytes_with(512, 0, "conectix"), "vpc"},
      {"fixed VHD", fat_boot_sector, bytes_with(512, 0, "conectix"), "vpc"},
      {"fixed VHD of an old tool", fat_boot_sector, bytes_with(512, 1, "conectix"), "vpc"},
      {"FAT volume", fat_boot_sector, zeros, std::nullopt},
      {"VDI signature elsewhere", bytes_with(512, 0x44, "\x7f\x10\xda\xbe"), zeros, std::nullopt},
      {"footer signature not at the footer", fat_boot_sector, bytes_with(512, 8, "conectix"),
       std::nullopt},
      {"too short", bytes_with(3, 0, "QFI"), bytes_with(3, 0, "QFI"), std::nullopt},
      // A file of 511 bytes has room for an old tool's footer only.
      {"511 bytes", bytes_with(511, 0, "\xeb"), bytes_with(511, 0, "\xeb"), std::nullopt},
      {"511 bytes of an old tool's VHD footer", bytes_with(511, 0, "conectix"),
       bytes_with(511, 0, "conectix"), "vpc"},
      {"empty", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto format = disk_format_of(c.head, c.tail);
    EXPECT_EQ(format ? std::optional<std::string>(format->qemu_name) : std::nullopt, c.format)
        << c.name;
  }
}

}  // namespace
}  // namespace nbd_tests
