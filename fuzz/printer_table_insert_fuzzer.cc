// Inserting a table record into a printer table file of arbitrary contents, on a drive in
// memory, with any one host call failing.
//
// Input: one byte of options (bit 0: type B; bits 1-3: which found directory; bit 4: no file;
// bit 5: read-only file), one byte naming the host call to fail (0: none), one byte R and one
// byte T, then the file's first bytes. R table records of a fixed pattern and T more bytes
// follow them in the file.
//
// Checked against a model of the insertion made in place, slot by slot: the result, the
// conversion error and every byte of the file; a failed insertion leaves the file byte for byte
// as it was, also when a host call fails, and one that succeeds despite a failed call wrote
// what the insertion without the failure wrote.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/memory_drive.h"
#include "retire/printer_table_file.h"
#include "retire/run_state.h"
#include "testing/scripted_console.h"

using test_doubles::FaultPlan;

namespace {

constexpr std::size_t kEntrySize = 64;
constexpr std::size_t kEntries = 160;
constexpr std::size_t kDirectoryBytes = kEntrySize * kEntries;
constexpr std::size_t kRecordSize = 1024;
// Where table record 0 would lie: the directory's entries, and so their records, count from 1.
constexpr std::size_t kRecordZero = kDirectoryBytes - kRecordSize;
constexpr std::size_t kTitleWidth = 61;

const std::string kTableFile = "CVN/PDTABLES.LD4";

const char* const kFoundDirectories[8] = {
    "C:\\",
    "C:\\VP",
    "C:\\ABCDEFGH\\IJKLMNOP\\QRSTUVWX\\Y.Z",   // 34 characters: inserted whole
    "C:\\ABCDEFGH\\IJKLMNOP\\QRSTUVWX\\YZ.A",  // 35: shortened
    "C:\\ACCOUNTS\\PRINTERS\\LEGACY\\OLDWP\\DRIVERS",
    "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\ABCDEF.GH",
    "C:\\A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\L\\M\\N\\O\\P\\Q\\R\\S\\T\\U",
    "C:\\12345678.123\\~!#$%&'.()-\\@^_`{}~",
};

struct Insertion {
  bool inserted = false;
  std::uint16_t error = 0;
  std::optional<std::string> file;
};

std::string model_title(bool type_b, const std::string& found) {
  std::string text = type_b ? "Upgraded type B printer (" : "Upgraded type A printer (";
  if (found.size() <= 34) {
    text += found;
  } else {
    const std::size_t from = found.find('\\', found.size() - 31);
    text += "..." + found.substr(from == std::string::npos ? found.size() - 31 : from);
  }
  text += ")";
  text.resize(kTitleWidth, ' ');
  return text;
}

int compare_unsigned(const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i < kTitleWidth; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

void write_at(std::string& file, std::size_t offset, const std::string& bytes) {
  if (file.size() < offset + bytes.size()) {
    file.resize(offset + bytes.size(), '\0');
  }
  file.replace(offset, bytes.size(), bytes);
}

// The insertion as made in place on the file's bytes.
Insertion model_insert(const std::optional<std::string>& old_file, bool read_only, bool type_b,
                       const std::string& found, const std::string& record) {
  Insertion result;
  result.file = old_file;
  result.error = 2;
  if (!old_file.has_value() || read_only) {
    return result;
  }
  const std::string& file = *old_file;
  std::string directory(kDirectoryBytes, '\0');
  std::size_t used_plus_one = 1;
  for (std::size_t i = 0; i < kEntries; ++i) {
    if (file.size() < (i + 1) * kEntrySize) {
      return result;
    }
    directory.replace(i * kEntrySize, kEntrySize, file, i * kEntrySize, kEntrySize);
    if (file[i * kEntrySize + 63] == '\0') {
      break;
    }
    ++used_plus_one;
  }
  if (used_plus_one > kEntries) {
    result.error = 3;
    return result;
  }
  const std::string title = model_title(type_b, found);
  std::size_t position = 1;
  if (used_plus_one > 1) {
    position = 2;
    while (position < used_plus_one) {
      const std::string entry = directory.substr((position - 1) * kEntrySize, kEntrySize);
      if (entry[0] == '\0' || compare_unsigned(entry, title) > 0) {
        break;
      }
      ++position;
    }
  }
  for (std::size_t index = used_plus_one - 1; index + 1 > position; --index) {
    directory.replace(index * kEntrySize, kEntrySize, directory, (index - 1) * kEntrySize,
                      kEntrySize);
  }
  if (position == used_plus_one && position > 1) {
    directory[(position - 2) * kEntrySize + 63] = '\n';
  }
  std::string entry = title;
  entry += type_b ? 'B' : 'A';
  entry += '\r';
  entry += position == used_plus_one ? '\x1a' : '\n';
  directory.replace((position - 1) * kEntrySize, kEntrySize, entry);

  std::string new_file = file;
  write_at(new_file, 0, directory);
  for (std::size_t j = used_plus_one - 1; j >= position && j > 0; --j) {
    const std::size_t from = kRecordZero + kRecordSize * j;
    if (file.size() < from + kRecordSize) {
      return result;  // a short read: the file is shorter than its directory says
    }
    write_at(new_file, from + kRecordSize, new_file.substr(from, kRecordSize));
  }
  write_at(new_file, kRecordZero + kRecordSize * position, record);
  result.inserted = true;
  result.error = 0;
  result.file = new_file;
  return result;
}

struct Scenario {
  bool type_b = false;
  bool read_only = false;
  std::string found;
  std::optional<std::string> file;
  std::string record;
};

Insertion run_insert(const Scenario& scenario, std::uint8_t fail_call) {
  fuzz::MemoryDrive drive;
  drive.memory().put_directory(fuzz::kDriveC, "CVN");
  if (scenario.file.has_value()) {
    drive.memory().put_file(fuzz::kDriveC, kTableFile, *scenario.file, !scenario.read_only);
  }
  if (fail_call != 0) {
    drive.faults().fail(FaultPlan::once(fail_call));
  }
  test_doubles::ScriptedConsole console;
  retire::RunState state(drive.dos(), console);
  state.printer_table_path = "C:\\CVN\\PDTABLES.LD4";
  state.found_directory = scenario.found;
  std::array<std::uint8_t, kRecordSize> record{};
  std::copy(scenario.record.begin(), scenario.record.end(), record.begin());

  Insertion result;
  result.inserted = retire::insert_printer_table(
      state, scenario.type_b ? retire::kTypeBTable : retire::kTypeATable, record);
  result.error = state.conversion_error;
  drive.faults().clear_faults();
  drive.check_clean();
  result.file = drive.contents(kTableFile);
  const auto names = [&] {
    std::vector<platform::HostEntry> entries;
    drive.memory().list_directory(0, "CVN", entries);
    return entries.size();
  };
  // When a host call failed, removing the temporary file may have been the call.
  if (fail_call == 0 && names() != (scenario.file.has_value() ? 1U : 0U)) {
    fuzz::finding("a file was left beside the printer table file");
  }
  return result;
}

// Table bytes that differ from slot to slot, so that a record moved to the wrong slot shows.
std::string pattern(std::size_t size, std::uint8_t seed) {
  static const std::string kPattern = [] {
    std::string out(kRecordSize * 257 + 256, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<char>((i * 7 + i / kRecordSize) & 0xFF);
    }
    return out;
  }();
  return kPattern.substr(seed, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t options = input.byte();
  const std::uint8_t fail_call = input.byte();
  const std::uint8_t records = input.byte();
  const std::uint8_t tail = input.byte();
  Scenario scenario;
  scenario.type_b = (options & 1) != 0;
  scenario.found = kFoundDirectories[(options >> 1) & 7];
  scenario.read_only = (options & 0x20) != 0;
  if ((options & 0x10) == 0) {
    std::string file = input.rest();
    file += pattern(kRecordSize * records + tail, static_cast<std::uint8_t>(file.size()));
    scenario.file = file;
  }
  scenario.record = pattern(kRecordSize, 0x5A);

  const Insertion expected = model_insert(scenario.file, scenario.read_only, scenario.type_b,
                                          scenario.found, scenario.record);
  const Insertion actual = run_insert(scenario, 0);
  if (actual.inserted != expected.inserted || actual.error != expected.error) {
    fuzz::finding("the insertion's result or error is not the one expected");
  }
  if (actual.file != expected.file) {
    fuzz::finding("the printer table file is not what the insertion in place makes of it");
  }
  if (fail_call != 0) {
    const Insertion faulted = run_insert(scenario, fail_call);
    if (!faulted.inserted && (faulted.file != scenario.file ||
                              (faulted.error != 2 && faulted.error != expected.error))) {
      fuzz::finding("an insertion that failed on a host call changed the file or hid why");
    }
    if (faulted.inserted && faulted.file != expected.file) {
      fuzz::finding("an insertion reported success but wrote other than without the failure");
    }
  }
  return 0;
}
