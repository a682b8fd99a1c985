// Virtual machine disk formats told by their content, never by a file's name: qemu is always
// told the format, so a raw image is never probed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform::nbd {

// How much of the start and of the end of a file the signatures need.
inline constexpr std::size_t kHeadBytes = 512;
inline constexpr std::size_t kTailBytes = 512;

struct DiskFormat {
  const char* qemu_name;  // as qemu-img and qemu-nbd name it: "qcow2", "vmdk", "vdi", ...
  const char* label;      // for messages: "qcow2", "VMDK", "VDI", "VHD", "VHDX"
};

// The format whose signature `head` (the file's first bytes) or `tail` (its last bytes, where a
// VHD keeps its footer) carries; nullopt for a file without one, a raw image.
std::optional<DiskFormat> disk_format_of(std::span<const std::uint8_t> head,
                                         std::span<const std::uint8_t> tail);

// The same for the file at `path`; nullopt also when it cannot be read.
std::optional<DiskFormat> disk_format_of_file(const std::string& path);

}  // namespace platform::nbd
