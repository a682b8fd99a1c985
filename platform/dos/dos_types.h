// The small DOS types that the drive model, the drives and the programs share: attribute bits,
// access and sharing, seek origins, handles and the drive count. Nothing here needs dos.h.
#pragma once

#include <cstdint>

namespace platform {

// Drives A to Z: 0 = A.
inline constexpr int kDriveCount = 26;

namespace attribute {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
// The bits an entry keeps of its own, which a program may set: read-only, hidden, system,
// archive (0x27). The directory bit follows what the entry is.
inline constexpr std::uint8_t kStoredBits = kReadOnly | kHidden | kSystem | kArchive;

constexpr std::uint8_t stored_bits(std::uint8_t attributes) {
  return static_cast<std::uint8_t>(attributes & kStoredBits);
}
constexpr bool is_directory(std::uint8_t attributes) {
  return (attributes & kDirectory) != 0;
}
}  // namespace attribute

enum class Access : std::uint8_t { kRead, kWrite, kReadWrite };
// Compatibility mode is how the C runtime's plain opens share: like deny none.
enum class Share : std::uint8_t {
  kCompatibility,
  kDenyReadWrite,
  kDenyWrite,
  kDenyRead,
  kDenyNone
};
// A search for directories alone gives the same directory entries as a search of all entries,
// without examining the files (their attributes are never read), so it costs what listing
// the directory costs.
enum class SearchScope : std::uint8_t { kAllEntries, kDirectoriesOnly };
enum class SeekOrigin : std::uint8_t { kStart, kCurrent, kEnd };

using FileHandle = int;

// The DOS attributes a replaced file gets: those of the file it replaces, or those of a
// created file (the archive bit).
enum class ReplacedAttributes : std::uint8_t { kKeep, kCreated };

}  // namespace platform
