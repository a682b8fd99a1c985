#include "retire/printer_table_conversion.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "platform/dos/little_endian.h"
#include "retire/action_start.h"
#include "retire/printer_table_file.h"

namespace retire {

using platform::read_u16;
using platform::write_u16;

using namespace table_record;

namespace {

constexpr std::string_view kTypeATableName = "VXTBLA.LOD";
constexpr std::string_view kTypeBTableName = "VXTBLB.LOD";
constexpr std::string_view kTypeBName = "Upgraded type B printer ()";
constexpr int kFileOperationExitCode = 2;

constexpr std::size_t kSequencePointerTotal = kSequencePointerCount + 2 * kPointerEntryCount;

// Record offsets of the 51 sequence pointers: 31 in a row, then two groups of ten entries whose
// first word is a pointer.
constexpr std::array<std::size_t, kSequencePointerTotal> kSequencePointerOffsets = [] {
  std::array<std::size_t, kSequencePointerTotal> offsets{};
  std::size_t slot = 0;
  for (std::size_t i = 0; i < kSequencePointerCount; ++i) {
    offsets[slot++] = kSequencePointers + 2 * i;
  }
  for (const std::size_t group : {kFirstPointerEntries, kSecondPointerEntries}) {
    for (std::size_t i = 0; i < kPointerEntryCount; ++i) {
      offsets[slot++] = group + kPointerEntrySize * i;
    }
  }
  return offsets;
}();

bool fail(RunState& state, std::uint16_t error) {
  state.conversion_error = error;
  return false;
}

// A cleared buffer with the record header, then `size` bytes of the named table behind it.
bool load_table(RunState& state, std::string_view name, char kind, std::size_t size,
                TableBuffer& buffer) {
  platform::Dos& dos = state.dos;
  platform::FileHandle file = -1;
  if (!dos.open(name, platform::Access::kRead, platform::Share::kCompatibility, file)) {
    return fail(state, kFileOperationFailed);
  }
  buffer.fill(0);
  write_u16(buffer, kMarkerWord, kMarkerValue);
  write_u16(buffer, kVersionWord, kVersionValue);
  buffer[kKind] = static_cast<std::uint8_t>(kind);
  std::size_t bytes_read = 0;
  const bool whole = dos.read(file, buffer.data() + kTable, size, bytes_read) && bytes_read == size;
  dos.close(file);
  return whole || fail(state, kFileOperationFailed);
}

std::span<const std::uint8_t, kStoredSize> stored_record(const TableBuffer& buffer) {
  return std::span<const std::uint8_t, kStoredSize>(buffer.data(), kStoredSize);
}

}  // namespace

bool load_type_a_table(RunState& state, TableBuffer& buffer) {
  return load_table(state, kTypeATableName, 'A', kTypeATableSize, buffer);
}

bool load_type_b_table(RunState& state, TableBuffer& buffer) {
  if (!load_table(state, kTypeBTableName, 'B', kTypeBTableSize, buffer)) {
    return false;
  }
  std::fill_n(buffer.begin() + kNameField, kNameFieldWidth, static_cast<std::uint8_t>(' '));
  std::copy(kTypeBName.begin(), kTypeBName.end(), buffer.begin() + kNameField);
  if (!sequences_fit(buffer)) {
    return fail(state, kSequencesTooLarge);
  }
  rebase_sequence_pointers(buffer);
  return true;
}

// A pointer shared by several slots counts once per slot.
bool sequences_fit(const TableBuffer& buffer) {
  std::size_t total = 0;
  for (const std::size_t offset : kSequencePointerOffsets) {
    const std::uint16_t pointer = read_u16(buffer, offset);
    if (pointer > kLargestPointer) {
      return false;
    }
    total += 1U + buffer[kSequenceArea + pointer];
  }
  return total <= kStoredSequenceAreaSize;
}

void rebase_sequence_pointers(TableBuffer& buffer) {
  for (const std::size_t offset : kSequencePointerOffsets) {
    write_u16(buffer, offset,
              static_cast<std::uint16_t>(read_u16(buffer, offset) + kPointerRebase));
  }
}

bool convert_printer_tables(RunState& state) {
  TableBuffer buffer{};
  return load_type_a_table(state, buffer) &&
         insert_printer_table(state, kTypeATable, stored_record(buffer)) &&
         load_type_b_table(state, buffer) &&
         insert_printer_table(state, kTypeBTable, stored_record(buffer));
}

void convert_printer_drivers(RunState& state) {
  if (!start_action(state, state.printer_tables_found, "    Convert printer drivers (Y/N)? ",
                    "    Converting... ")) {
    return;
  }
  if (convert_printer_tables(state)) {
    state.console.write("Done.\r\n");
    return;
  }
  switch (state.conversion_error) {
    case kPrinterTableFileFull:
      state.conversion_error = kNoConversionError;
      state.console.write("Terminated - file of printer tables is full.\r\n");
      break;
    case kSequencesTooLarge:
      state.conversion_error = kNoConversionError;
      state.console.write("Terminated - sequences in old type B printer table too large.\r\n");
      break;
    default:
      state.exit_code = kFileOperationExitCode;
      break;
  }
}

}  // namespace retire
