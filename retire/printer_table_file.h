// The system's printer table file: a directory of 160 titled 64-byte entries, sorted by title
// from entry 1 on, followed by one 1,024-byte table record per entry.
//
// An insertion builds the new file beside the old one and renames it into place (keeping what
// the host stores about the file), so a failed insertion leaves the file byte for byte as it
// was. The file is held, denying others writing, from reading its directory until the new one is
// in place, so that two runs cannot both insert and lose one insertion. On success the file is what opening a slot
// in place would have made of it: the new directory, then the table records of all entries
// with the new record in its slot, then the old file's bytes from the end of that last slot on
// (the slot behind the old tables is taken by the last record, whatever it held).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "retire/run_state.h"

namespace retire {

inline constexpr std::size_t kDirectoryEntrySize = 64;
inline constexpr std::size_t kDirectoryEntryCount = 160;
inline constexpr std::size_t kDirectorySize = kDirectoryEntrySize * kDirectoryEntryCount;
inline constexpr std::size_t kTableRecordSize = 1024;
inline constexpr std::size_t kEntryTitleWidth = 61;

// Table kinds as insert_printer_table takes them.
inline constexpr int kTypeATable = 2;
inline constexpr int kTypeBTable = 3;

namespace directory_entry {
inline constexpr std::size_t kTitle = 0;
inline constexpr std::size_t kKind = 61;
inline constexpr std::size_t kCarriageReturn = 62;
inline constexpr std::size_t kLineEnd = 63;  // LF, Ctrl-Z in the last used entry, 0 when unused
inline constexpr std::uint8_t kLineFeed = 0x0A;
inline constexpr std::uint8_t kEndOfList = 0x1A;
}  // namespace directory_entry

using EntryTitle = std::array<std::uint8_t, kEntryTitleWidth>;

// One 64-byte entry inside a directory copy.
class DirectoryEntry {
 public:
  explicit DirectoryEntry(std::span<std::uint8_t, kDirectoryEntrySize> bytes) : bytes_(bytes) {}

  bool is_used() const { return bytes_[directory_entry::kLineEnd] != 0; }
  bool is_blank() const { return bytes_[directory_entry::kTitle] == 0; }
  // Unsigned bytes over the 61-byte title, case distinct.
  int compare_title(const EntryTitle& title) const;
  void set_line_end(std::uint8_t line_end) { bytes_[directory_entry::kLineEnd] = line_end; }
  void set(const EntryTitle& title, char kind, bool last);

 private:
  std::span<std::uint8_t, kDirectoryEntrySize> bytes_;
};

// The title of a converted table: the kind's text with the found directory in the brackets,
// shortened from the front to a "..." and whole path components when it does not fit.
EntryTitle build_entry_title(int kind, std::string_view found_directory);

// Inserts `record` under the title of `kind` (kTypeATable or kTypeBTable). On failure returns
// false with the conversion error set to 2 (a file operation failed) or 3 (the directory is
// full); the file is then unchanged.
bool insert_printer_table(RunState& state, int kind,
                          std::span<const std::uint8_t, kTableRecordSize> record);

}  // namespace retire
