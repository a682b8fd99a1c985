#include "platform/nbd/disk_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace platform::nbd {

namespace {

constexpr DiskFormat kQcow2{"qcow2", "qcow2"};
constexpr DiskFormat kVmdk{"vmdk", "VMDK"};
constexpr DiskFormat kVdi{"vdi", "VDI"};
constexpr DiskFormat kVhd{"vpc", "VHD"};
constexpr DiskFormat kVhdx{"vhdx", "VHDX"};

// A VDI header keeps its signature after a 64-byte text line.
constexpr std::size_t kVdiSignatureOffset = 0x40;
constexpr std::uint8_t kVdiSignature[] = {0x7f, 0x10, 0xda, 0xbe};
// A VHD footer is the file's last 512 bytes; disks made by old tools end with 511 of them.
constexpr std::size_t kVhdFooterBytes = 512;

bool has_at(std::span<const std::uint8_t> bytes, std::size_t offset,
            std::span<const std::uint8_t> signature) {
  if (offset > bytes.size() || bytes.size() - offset < signature.size()) {
    return false;
  }
  for (std::size_t i = 0; i < signature.size(); ++i) {
    if (bytes[offset + i] != signature[i]) {
      return false;
    }
  }
  return true;
}

bool has_text_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) {
  return has_at(bytes, offset,
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A VMDK descriptor file: text whose first line says so.
bool is_vmdk_descriptor(std::span<const std::uint8_t> head) {
  return has_text_at(head, 0, "# Disk DescriptorFile");
}

bool has_vhd_footer(std::span<const std::uint8_t> tail) {
  const bool whole_footer =
      tail.size() >= kVhdFooterBytes &&
      has_text_at(tail, tail.size() - kVhdFooterBytes, "conectix");
  const bool short_footer = tail.size() >= kVhdFooterBytes - 1 &&
                            has_text_at(tail, tail.size() - (kVhdFooterBytes - 1), "conectix");
  return whole_footer || short_footer;
}

bool read_at(int descriptor, std::uint64_t offset, std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = pread(descriptor, bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

std::optional<DiskFormat> disk_format_of(std::span<const std::uint8_t> head,
                                         std::span<const std::uint8_t> tail) {
  if (has_text_at(head, 0, "QFI\xfb")) {
    return kQcow2;
  }
  if (has_text_at(head, 0, "KDMV") || has_text_at(head, 0, "COWD") || is_vmdk_descriptor(head)) {
    return kVmdk;
  }
  if (has_at(head, kVdiSignatureOffset, kVdiSignature)) {
    return kVdi;
  }
  if (has_text_at(head, 0, "vhdxfile")) {
    return kVhdx;
  }
  // A dynamic VHD begins with a copy of its footer; a fixed one has it only at the end.
  if (has_text_at(head, 0, "conectix") || has_vhd_footer(tail)) {
    return kVhd;
  }
  return std::nullopt;
}

std::optional<DiskFormat> disk_format_of_file(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    return std::nullopt;
  }
  struct stat status;
  std::optional<DiskFormat> format;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(size, kHeadBytes));
    std::vector<std::uint8_t> tail(std::min<std::uint64_t>(size, kTailBytes));
    if (read_at(descriptor, 0, head) && read_at(descriptor, size - tail.size(), tail)) {
      format = disk_format_of(head, tail);
    }
  }
  ::close(descriptor);
  return format;
}

}  // namespace platform::nbd
