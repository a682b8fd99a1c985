// Builders for the binary files of unvxplex fixtures: start lists, object lists, printer table
// files and the add-on's old type A and type B printer tables. Every builder writes the layout
// field by field, so a test states the records it means and not a blob.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_drive.h"

namespace test_support {

// Start list: a 5-byte header, then 245-byte records sorted by title.
inline constexpr std::size_t kStartListHeaderSize = 5;
inline constexpr std::size_t kStartRecordSize = 245;

struct StartRecordFields {
  std::string title;  // at most 30 characters
  std::string app_code;
  std::string directory;
  std::string program_tag;
  char entry_kind = 'A';
  std::uint16_t option_word = 1;
  std::array<std::uint16_t, 4> window = {0, 0, 23, 79};
  char filler = '\0';  // the bytes no field covers (108..234, behind the NULs)
};

Bytes start_list_header();  // 00 00 01 00 01
Bytes start_record(const StartRecordFields& fields);
// A record with only a title; every other byte is `filler`.
Bytes start_record_titled(std::string_view title, char filler = '\0');
Bytes start_list(const std::vector<Bytes>& records);
// The title of a start record (bytes up to the first NUL of the 31-byte field).
std::string start_record_title(std::string_view record);
// The titles of all whole records of a start list file.
std::vector<std::string> start_list_titles(std::string_view file);

// Object list: 70-byte entries, no header.
inline constexpr std::size_t kObjectEntrySize = 70;

// `drive` is "" or a letter and ':'; the tag follows the drive (or takes its place).
Bytes object_entry(std::string_view title, std::string_view app_code, std::string_view drive,
                   std::string_view program_tag);
Bytes concatenated(const std::vector<Bytes>& pieces);

// Printer table file: a directory of 160 entries of 64 bytes, then one 1,024-byte table record
// per used entry.
inline constexpr std::size_t kPrinterDirectoryEntries = 160;
inline constexpr std::size_t kPrinterDirectoryEntrySize = 64;
inline constexpr std::size_t kPrinterDirectorySize =
    kPrinterDirectoryEntries * kPrinterDirectoryEntrySize;
inline constexpr std::size_t kTableRecordSize = 1024;

struct PrinterTable {
  std::string title;  // at most 61 characters, padded with spaces
  char kind = 'A';
  Bytes record;  // kTableRecordSize bytes
};

// One directory entry; `last` ends it with Ctrl-Z instead of LF.
Bytes printer_directory_entry(std::string_view title, char kind, bool last);
// The whole file: used entries in the order given, the rest of the directory zero, records.
Bytes printer_table_file(const std::vector<PrinterTable>& tables);
// A table record whose bytes all derive from `seed`, to tell records apart.
Bytes sample_table_record(std::uint8_t seed);
// Entry i of a printer table file's directory / its table record.
Bytes printer_directory_entry_at(std::string_view file, std::size_t index);
Bytes table_record_at(std::string_view file, std::size_t index);

// Old type A table: 577 bytes are used.
inline constexpr std::size_t kTypeATableSize = 577;
// Old type B table: 1,024 bytes are used; 51 sequence pointers relative to its sequence area.
inline constexpr std::size_t kTypeBTableSize = 1024;
inline constexpr std::size_t kTypeBPointerCount = 51;
inline constexpr std::size_t kTypeBSequenceAreaOffset = 761;  // within the table

// Table offsets of the 51 pointer words, in the order the conversion counts them.
std::array<std::size_t, kTypeBPointerCount> type_b_pointer_offsets();

// `size` bytes patterned from `seed`.
Bytes type_a_table(std::uint8_t seed, std::size_t size = kTypeATableSize);
// A type B table whose pointer slot i points at sequences[i] (a length byte and its bytes,
// laid out one after another in the sequence area); fewer than 51 sequences leave the other
// slots pointing at the first. Bytes no field covers derive from `seed`.
Bytes type_b_table(const std::vector<Bytes>& sequences, std::uint8_t seed,
                   std::size_t size = kTypeBTableSize);

// The records the conversion makes of them: 00 BC 02 00, the kind, the table bytes.
Bytes expected_type_a_record(std::string_view table);
Bytes expected_type_b_record(std::string_view table);

}  // namespace test_support
