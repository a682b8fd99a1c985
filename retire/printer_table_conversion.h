// Converting the add-on's two old printer tables into table records of the printer table file.
// Both are assembled, one after the other, in one buffer: a 5-byte record header followed by
// the old table's bytes. Only its first 1,024 bytes are stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "retire/run_state.h"

namespace retire {

namespace table_record {
inline constexpr std::size_t kBufferSize = 1029;
inline constexpr std::size_t kStoredSize = 1024;
inline constexpr std::size_t kMarkerWord = 0;
inline constexpr std::uint16_t kMarkerValue = 0xBC00;
inline constexpr std::size_t kVersionWord = 2;
inline constexpr std::uint16_t kVersionValue = 2;
inline constexpr std::size_t kKind = 4;
inline constexpr std::size_t kTable = 5;
inline constexpr std::size_t kTypeATableSize = 577;
inline constexpr std::size_t kTypeBTableSize = 1024;

// Type B layout, in record offsets.
inline constexpr std::size_t kNameField = 5;
inline constexpr std::size_t kNameFieldWidth = 30;
inline constexpr std::size_t kSequencePointers = 62;
inline constexpr std::size_t kSequencePointerCount = 31;
inline constexpr std::size_t kFirstPointerEntries = 135;
inline constexpr std::size_t kSecondPointerEntries = 183;
inline constexpr std::size_t kPointerEntryCount = 10;
inline constexpr std::size_t kPointerEntrySize = 4;
inline constexpr std::size_t kSequenceArea = 766;
inline constexpr std::size_t kStoredSequenceAreaSize = kStoredSize - kSequenceArea;  // 258
// A pointer past this would put its length byte outside the buffer.
inline constexpr std::uint16_t kLargestPointer = kBufferSize - 1 - kSequenceArea;  // 262
// Moves a pointer from the sequence area to the record's own addressing: the marker word plus
// the sequence area's offset within the table bytes.
inline constexpr std::uint16_t kPointerRebase = kMarkerValue + (kSequenceArea - kTable);
}  // namespace table_record

using TableBuffer = std::array<std::uint8_t, table_record::kBufferSize>;

// The printer-driver action: asks, converts both tables, reports. A failed file operation ends
// the run with exit code 2; a full printer table file or too large sequences are reported and
// the run goes on.
void convert_printer_drivers(RunState& state);

// Type A, then type B; true when both were inserted. A type A table inserted stays when the
// type B table then fails.
bool convert_printer_tables(RunState& state);

// Fill `buffer` from "VXTBLA.LOD" / "VXTBLB.LOD" in the current directory. False with the
// conversion error 2 (missing, unreadable or short) or, for type B, 4 (sequences too large).
bool load_type_a_table(RunState& state, TableBuffer& buffer);
bool load_type_b_table(RunState& state, TableBuffer& buffer);

// Whether the type B sequences, each a length byte and its bytes, fit the stored sequence area;
// a pointer that leads outside the buffer never fits.
bool sequences_fit(const TableBuffer& buffer);
void rebase_sequence_pointers(TableBuffer& buffer);

}  // namespace retire
