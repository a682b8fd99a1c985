// The 32-byte slots of a FAT directory: a typed view of a short entry, what kind of slot a slot
// is, and the 8.3 names of short entries.
//
// A short name is the entry's 11 name bytes taken byte for byte (a first byte 0x05 stands for
// 0xE5); look-up folds ASCII letters only. Long-name slots (attribute 0x0F) and the volume label
// are not entries; a long name belongs to the short entry right after its slots.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos/little_endian.h"

namespace platform::image {

inline constexpr std::size_t kSlotSize = 32;
using ShortName = std::array<std::uint8_t, 11>;

enum class SlotKind : std::uint8_t { kEnd, kFree, kLongName, kVolumeLabel, kEntry };

class DirectoryEntry {
 public:
  static constexpr std::size_t kName = 0;
  static constexpr std::size_t kAttributes = 11;
  static constexpr std::size_t kCaseFlags = 12;
  static constexpr std::size_t kCreationTenths = 13;
  static constexpr std::size_t kCreationTime = 14;
  static constexpr std::size_t kCreationDate = 16;
  static constexpr std::size_t kAccessDate = 18;
  static constexpr std::size_t kFirstClusterHigh = 20;
  static constexpr std::size_t kWriteTime = 22;
  static constexpr std::size_t kWriteDate = 24;
  static constexpr std::size_t kFirstClusterLow = 26;
  static constexpr std::size_t kSize = 28;

  static constexpr std::uint8_t kFreeMark = 0xE5;
  static constexpr std::uint8_t kEndMark = 0x00;
  static constexpr std::uint8_t kKanjiE5 = 0x05;
  static constexpr std::uint8_t kLongNameAttributes = 0x0F;
  static constexpr std::uint8_t kVolumeLabel = 0x08;
  static constexpr std::uint8_t kDirectory = 0x10;
  static constexpr std::uint8_t kArchive = 0x20;

  DirectoryEntry() = default;
  explicit DirectoryEntry(std::span<const std::uint8_t> slot);

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  SlotKind kind() const;

  ShortName name_field() const;
  void set_name_field(const ShortName& name);
  std::uint8_t attributes() const { return bytes_[kAttributes]; }
  void set_attributes(std::uint8_t attributes) { bytes_[kAttributes] = attributes; }
  bool is_directory() const { return (attributes() & kDirectory) != 0; }
  // The first cluster (the high word only on FAT32, where `fat32` is true).
  std::uint32_t first_cluster(bool fat32) const;
  void set_first_cluster(std::uint32_t cluster);
  std::uint32_t size() const;
  void set_size(std::uint32_t size);
  std::uint16_t word(std::size_t offset) const;
  void set_word(std::size_t offset, std::uint16_t value);
  void mark_free() { bytes_[kName] = kFreeMark; }

 private:
  std::array<std::uint8_t, kSlotSize> bytes_{};
};

// The small accessors are defined here, in line: a directory scan calls them for every slot.
inline DirectoryEntry::DirectoryEntry(std::span<const std::uint8_t> slot) {
  std::copy_n(slot.begin(), kSlotSize, bytes_.begin());
}

inline SlotKind DirectoryEntry::kind() const {
  if (bytes_[kName] == kEndMark) {
    return SlotKind::kEnd;
  }
  if (bytes_[kName] == kFreeMark) {
    return SlotKind::kFree;
  }
  if ((attributes() & 0x3F) == kLongNameAttributes) {
    return SlotKind::kLongName;
  }
  return (attributes() & kVolumeLabel) != 0 ? SlotKind::kVolumeLabel : SlotKind::kEntry;
}

inline ShortName DirectoryEntry::name_field() const {
  ShortName name;
  std::copy_n(bytes_.begin(), name.size(), name.begin());
  return name;
}

inline std::uint16_t DirectoryEntry::word(std::size_t offset) const {
  return read_u16(bytes_, offset);
}

inline std::uint32_t DirectoryEntry::first_cluster(bool fat32) const {
  const std::uint32_t high = fat32 ? word(kFirstClusterHigh) : 0;
  return (high << 16) | word(kFirstClusterLow);
}

inline std::uint32_t DirectoryEntry::size() const {
  return read_u32(bytes_, kSize);
}

// "NAME.EXT" from the 11 name bytes, the padding dropped and 0x05 read as 0xE5.
std::string display_name(const ShortName& field);
// As display_name, into `out`, whose storage is reused.
void display_name_into(const ShortName& field, std::string& out);
// The 11 name bytes of a DOS name ("FOO.TXT", already checked to be 8.3), ASCII upper-cased and a
// first 0xE5 stored as 0x05. False for a name that has no such form ("." and ".." do).
bool name_field_of(std::string_view name, ShortName& field);
// Whether an entry's name bytes name `field`, ASCII letters folded.
bool same_name(const ShortName& entry, const ShortName& field);
// The checksum that ties long-name slots to their short entry.
std::uint8_t long_name_checksum(const ShortName& field);
// The checksum a long-name slot carries.
inline std::uint8_t slot_checksum(std::span<const std::uint8_t> slot) {
  return slot[13];
}

}  // namespace platform::image
