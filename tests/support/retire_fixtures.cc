#include "tests/support/retire_fixtures.h"

#include <algorithm>
#include <stdexcept>

namespace test_support {

namespace {

constexpr std::size_t kTitleOffset = 0;
constexpr std::size_t kTitleWidth = 31;
constexpr std::size_t kAppCodeOffset = 31;
constexpr std::size_t kAppCodeCopyOffset = 34;
constexpr std::size_t kEntryKindOffset = 37;
constexpr std::size_t kDirectoryOffset = 38;
constexpr std::size_t kDirectoryWidth = 65;
constexpr std::size_t kProgramTagOffset = 103;
constexpr std::size_t kProgramTagWidth = 4;
constexpr std::size_t kOptionWordOffset = 235;
constexpr std::size_t kWindowOffset = 237;

constexpr std::size_t kObjectTitleWidth = 30;
constexpr std::size_t kObjectCodeOffset = 31;
constexpr std::size_t kObjectDriveOffset = 35;

constexpr std::size_t kRecordHeaderSize = 5;
constexpr std::size_t kTypeBNameOffset = 0;  // within the table
constexpr std::size_t kTypeBNameWidth = 30;
constexpr std::uint16_t kPointerShift = 0xBEF9;

// Copies `text` into `bytes` at `offset`, then a NUL, all within `width` bytes.
void put_string(Bytes& bytes, std::size_t offset, std::string_view text, std::size_t width) {
  if (text.size() >= width) {
    throw std::invalid_argument("fixture text too long: " + std::string(text));
  }
  bytes.replace(offset, text.size(), text);
  bytes[offset + text.size()] = '\0';
}

// `size` bytes that derive from `seed`, so that tables and records can be told apart.
Bytes patterned(std::uint8_t seed, std::size_t size) {
  Bytes bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(static_cast<std::uint8_t>(seed + i * 7 + (i >> 8)));
  }
  return bytes;
}

Bytes record_header(char kind) {
  Bytes header;
  put_u16(header, 0, 0xBC00);
  put_u16(header, 2, 2);
  header.push_back(kind);
  return header;
}

}  // namespace

Bytes start_list_header() {
  return Bytes("\x00\x00\x01\x00\x01", kStartListHeaderSize);
}

Bytes start_record(const StartRecordFields& fields) {
  Bytes record(kStartRecordSize, fields.filler);
  put_string(record, kTitleOffset, fields.title, kTitleWidth);
  put_string(record, kAppCodeOffset, fields.app_code, 3);
  put_string(record, kAppCodeCopyOffset, fields.app_code, 3);
  record[kEntryKindOffset] = fields.entry_kind;
  put_string(record, kDirectoryOffset, fields.directory, kDirectoryWidth);
  put_string(record, kProgramTagOffset, fields.program_tag, kProgramTagWidth);
  record[kProgramTagOffset + kProgramTagWidth] = '\0';
  put_u16(record, kOptionWordOffset, fields.option_word);
  for (std::size_t i = 0; i < fields.window.size(); ++i) {
    put_u16(record, kWindowOffset + 2 * i, fields.window[i]);
  }
  return record;
}

Bytes start_record_titled(std::string_view title, char filler) {
  Bytes record(kStartRecordSize, filler);
  put_string(record, kTitleOffset, title, kTitleWidth);
  return record;
}

Bytes start_list(const std::vector<Bytes>& records) {
  return start_list_header() + concatenated(records);
}

std::string start_record_title(std::string_view record) {
  const std::string_view field = record.substr(kTitleOffset, kTitleWidth);
  return std::string(field.substr(0, field.find('\0')));
}

std::vector<std::string> start_list_titles(std::string_view file) {
  std::vector<std::string> titles;
  for (std::size_t offset = kStartListHeaderSize; offset + kStartRecordSize <= file.size();
       offset += kStartRecordSize) {
    titles.push_back(start_record_title(file.substr(offset, kStartRecordSize)));
  }
  return titles;
}

Bytes object_entry(std::string_view title, std::string_view app_code, std::string_view drive,
                   std::string_view program_tag) {
  Bytes entry(kObjectEntrySize, '\0');
  entry.replace(0, kObjectTitleWidth, padded(title, kObjectTitleWidth));
  entry.replace(kObjectCodeOffset, app_code.size(), app_code);
  entry.replace(kObjectDriveOffset, drive.size(), drive);
  entry.replace(kObjectDriveOffset + drive.size(), program_tag.size(), program_tag);
  return entry;
}

Bytes concatenated(const std::vector<Bytes>& pieces) {
  Bytes out;
  for (const Bytes& piece : pieces) {
    out += piece;
  }
  return out;
}

Bytes printer_directory_entry(std::string_view title, char kind, bool last) {
  Bytes entry = padded(title, 61);
  entry.push_back(kind);
  entry.push_back('\r');
  entry.push_back(last ? '\x1A' : '\n');
  return entry;
}

Bytes printer_table_file(const std::vector<PrinterTable>& tables) {
  Bytes directory;
  Bytes records;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    directory += printer_directory_entry(tables[i].title, tables[i].kind, i + 1 == tables.size());
    records += padded(tables[i].record, kTableRecordSize, '\0');
  }
  directory.resize(kPrinterDirectorySize, '\0');
  return directory + records;
}

Bytes sample_table_record(std::uint8_t seed) {
  return patterned(seed, kTableRecordSize);
}

Bytes printer_directory_entry_at(std::string_view file, std::size_t index) {
  return Bytes(file.substr(index * kPrinterDirectoryEntrySize, kPrinterDirectoryEntrySize));
}

Bytes table_record_at(std::string_view file, std::size_t index) {
  return Bytes(file.substr(kPrinterDirectorySize + index * kTableRecordSize, kTableRecordSize));
}

std::array<std::size_t, kTypeBPointerCount> type_b_pointer_offsets() {
  std::array<std::size_t, kTypeBPointerCount> offsets{};
  std::size_t slot = 0;
  for (std::size_t i = 0; i < 31; ++i) {
    offsets[slot++] = 57 + 2 * i;
  }
  for (std::size_t i = 0; i < 10; ++i) {
    offsets[slot++] = 130 + 4 * i;
  }
  for (std::size_t i = 0; i < 10; ++i) {
    offsets[slot++] = 178 + 4 * i;
  }
  return offsets;
}

Bytes type_a_table(std::uint8_t seed, std::size_t size) {
  return patterned(seed, size);
}

Bytes type_b_table(const std::vector<Bytes>& sequences, std::uint8_t seed, std::size_t size) {
  if (sequences.empty() || sequences.size() > kTypeBPointerCount) {
    throw std::invalid_argument("type B fixture needs 1 to 51 sequences");
  }
  Bytes table = type_a_table(seed, std::max(size, kTypeBTableSize));
  const auto offsets = type_b_pointer_offsets();
  std::vector<std::uint16_t> pointers;
  std::size_t at = kTypeBSequenceAreaOffset;
  for (const Bytes& sequence : sequences) {
    if (at + 1 + sequence.size() > kTypeBTableSize) {
      throw std::invalid_argument("type B fixture sequences overflow the table");
    }
    pointers.push_back(static_cast<std::uint16_t>(at - kTypeBSequenceAreaOffset));
    table[at] = static_cast<char>(sequence.size());
    table.replace(at + 1, sequence.size(), sequence);
    at += 1 + sequence.size();
  }
  for (std::size_t slot = 0; slot < kTypeBPointerCount; ++slot) {
    put_u16(table, offsets[slot], slot < pointers.size() ? pointers[slot] : pointers[0]);
  }
  table.resize(size);
  return table;
}

Bytes expected_type_a_record(std::string_view table) {
  Bytes record = record_header('A') + Bytes(table.substr(0, kTypeATableSize));
  record.resize(kTableRecordSize, '\0');
  return record;
}

Bytes expected_type_b_record(std::string_view table) {
  Bytes body(table.substr(0, kTableRecordSize - kRecordHeaderSize));
  body.replace(kTypeBNameOffset, kTypeBNameWidth,
               padded("Upgraded type B printer ()", kTypeBNameWidth));
  for (std::size_t offset : type_b_pointer_offsets()) {
    put_u16(body, offset, static_cast<std::uint16_t>(get_u16(body, offset) + kPointerShift));
  }
  return record_header('B') + body;
}

}  // namespace test_support
