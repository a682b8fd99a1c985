// The start list merge on arbitrary start lists and object lists, on a drive in memory, with
// any one file operation failing.
//
// Input: one byte of options (which found directory, which current directory on D:), one byte
// naming the file operation to fail (0: none; else its kind and number), a 16-bit length and that
// many bytes of start list, then the object list.
//
// Checked: a failed merge leaves the start list byte for byte as it was; a merge that succeeds
// despite a failed call wrote what the merge without the failure wrote; without failures the
// merge succeeds exactly when there is a record to write and no entry's directory overflows its
// field; the new start list is a header and whole records, no two neighbours with equal titles,
// each record either a start record passed through or a converted entry; and from sorted inputs
// it is the sorted union of their titles.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/memory_drive.h"
#include "retire/run_state.h"
#include "retire/start_list_merge.h"
#include "testing/scripted_console.h"

using test_doubles::FaultPlan;

namespace {

constexpr std::size_t kHeader = 5;
constexpr std::size_t kRecord = 245;
constexpr std::size_t kEntry = 70;
constexpr std::size_t kTitleField = 31;
constexpr std::size_t kDirectoryField = 38;
constexpr std::size_t kDirectoryWidth = 65;

const std::string kStartList = "CVN/VXSTRTLT.LD4";
const std::string kObjectListDirectory = "VP";
// 63 characters below the root: a found directory of 66 characters.
const std::string kDeepDirectory =
    "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/ABCDEF.GH";

// Titles compared as the start list orders them, each within its 31-byte field.
std::string title_of(const std::string& record) {
  const std::string field = record.substr(0, kTitleField);
  return field.substr(0, field.find('\0'));
}

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int compare(const std::string& a, const std::string& b) {
  for (std::size_t i = 0;; ++i) {
    const auto x = static_cast<unsigned char>(fold(i < a.size() ? a[i] : '\0'));
    const auto y = static_cast<unsigned char>(fold(i < b.size() ? b[i] : '\0'));
    if (x != y) {
      return x < y ? -1 : 1;
    }
    if (x == 0) {
      return 0;
    }
  }
}

bool left_out(const std::string& entry) {
  const std::string code = entry.substr(31, 2);
  return code == "VT" || code == "VL" || code == "OS";
}

std::string converted_title(const std::string& entry) {
  std::string title = entry.substr(0, 30);
  while (title.size() > 1 && title.back() == ' ') {
    title.pop_back();
  }
  return title.substr(0, title.find('\0'));
}

struct Scenario {
  std::string found_host;  // host path of the add-on directory on C:
  std::string d_directory;
  std::string start_list;
  std::string object_list;
};

struct Outcome {
  bool merged = false;
  std::optional<std::string> start_list;
};

Outcome run_merge(const Scenario& scenario, std::uint8_t fail_call) {
  fuzz::MemoryDrive drive(scenario.found_host, scenario.d_directory);
  drive.put(kStartList, scenario.start_list);
  drive.put(scenario.found_host + "/VXOLIST.LOD", scenario.object_list);
  if (fail_call != 0) {
    // File operations only: a failed look-up on D: makes that drive unknown, and an entry on an
    // unknown drive is converted with the drive's root, as intended.
    const auto kinds = static_cast<std::uint8_t>(test_doubles::FaultKind::kCount);
    drive.faults().fail(static_cast<test_doubles::FaultKind>(fail_call % kinds),
                        FaultPlan::once(fail_call / kinds + 1U));
  }
  test_doubles::ScriptedConsole console;
  retire::RunState state(drive.dos(), console);
  state.start_list_path = "C:\\CVN\\VXSTRTLT.LD4";
  state.temp_start_list_path = "C:\\CVN\\VXSTRTLT.TMP";
  state.printer_table_path = "C:\\CVN\\PDTABLES.LD4";
  state.found_directory = "C:\\" + fuzz::dos_form(scenario.found_host);

  Outcome outcome;
  outcome.merged = retire::merge_start_list(state);
  drive.faults().clear_faults();
  drive.check_clean();
  outcome.start_list = drive.contents(kStartList);
  if (drive.contents(scenario.found_host + "/VXOLIST.LOD") != scenario.object_list) {
    fuzz::finding("the object list was changed");
  }
  return outcome;
}

std::vector<std::string> split(const std::string& data, std::size_t offset, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t at = offset; at + size <= data.size(); at += size) {
    out.push_back(data.substr(at, size));
  }
  return out;
}

bool strictly_sorted(const std::vector<std::string>& titles) {
  for (std::size_t i = 1; i < titles.size(); ++i) {
    if (compare(titles[i - 1], titles[i]) >= 0) {
      return false;
    }
  }
  return true;
}

// Whether the converted directory of an accepted entry would be longer than its field.
bool overflows(const Scenario& scenario, const std::string& entry) {
  const std::size_t found_length = 3 + scenario.found_host.size();
  const bool has_drive = entry[36] == ':';
  if (!has_drive || entry[35] == 'C') {
    return found_length > kDirectoryWidth - 1;
  }
  const std::size_t drive_length = 3 + (entry[35] == 'D' ? scenario.d_directory.size() : 0);
  return drive_length > kDirectoryWidth - 1;
}

bool is_converted_record(const std::string& record) {
  static const std::string kWindow("\x00\x00\x00\x00\x17\x00\x4f\x00", 8);
  return record[37] == 'A' && record.compare(235, 2, std::string("\x01\x00", 2)) == 0 &&
         record.compare(237, 8, kWindow) == 0 &&
         record.find('\0', kDirectoryField) < kDirectoryField + kDirectoryWidth &&
         record.find('\0') < kTitleField;
}

void check_new_start_list(const Scenario& scenario, const std::string& written) {
  if (written.size() < kHeader || (written.size() - kHeader) % kRecord != 0 ||
      written.compare(0, kHeader, std::string("\x00\x00\x01\x00\x01", 5)) != 0) {
    fuzz::finding("the new start list is not a header and whole records");
  }
  const std::vector<std::string> inputs = split(scenario.start_list, kHeader, kRecord);
  std::vector<std::string> titles;
  for (const std::string& record : split(written, kHeader, kRecord)) {
    bool passed_through = false;
    for (const std::string& input : inputs) {
      passed_through = passed_through || input == record;
    }
    if (!passed_through && !is_converted_record(record)) {
      fuzz::finding("a record of the new start list is neither old nor converted");
    }
    if (!titles.empty() && compare(titles.back(), title_of(record)) == 0) {
      fuzz::finding("two neighbouring records have equal titles");
    }
    titles.push_back(title_of(record));
  }

  std::vector<std::string> start_titles;
  for (const std::string& record : inputs) {
    start_titles.push_back(title_of(record));
  }
  std::vector<std::string> object_titles;
  for (const std::string& entry : split(scenario.object_list, 0, kEntry)) {
    if (!left_out(entry)) {
      object_titles.push_back(converted_title(entry));
    }
  }
  if (!strictly_sorted(start_titles) || !strictly_sorted(object_titles)) {
    return;
  }
  std::vector<std::string> expected;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < start_titles.size() || j < object_titles.size()) {
    std::string next;
    if (j == object_titles.size() ||
        (i < start_titles.size() && compare(start_titles[i], object_titles[j]) <= 0)) {
      next = start_titles[i++];
    } else {
      next = object_titles[j++];
    }
    const std::string previous = expected.empty() ? std::string() : expected.back();
    if (compare(next, previous) != 0) {
      expected.push_back(next);
    }
  }
  if (titles != expected) {
    fuzz::finding("the merge of sorted lists is not their sorted union");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t options = input.byte();
  const std::uint8_t fail_call = input.byte();
  Scenario scenario;
  scenario.found_host = (options & 1) != 0 ? kDeepDirectory : kObjectListDirectory;
  scenario.d_directory = (options & 2) != 0 ? kDeepDirectory : "TOOLS";
  scenario.start_list = input.bytes(input.u16());
  scenario.object_list = input.rest();

  const Outcome reference = run_merge(scenario, 0);
  bool has_record = scenario.start_list.size() >= kHeader + kRecord;
  bool overflow = false;
  for (const std::string& entry : split(scenario.object_list, 0, kEntry)) {
    if (!left_out(entry)) {
      has_record = true;
      overflow = overflow || overflows(scenario, entry);
    }
  }
  if (reference.merged != (has_record && !overflow)) {
    fuzz::finding(reference.merged ? "the merge succeeded where it cannot"
                                   : "the merge failed without a reason");
  }
  if (reference.merged) {
    check_new_start_list(scenario, reference.start_list.value_or(""));
  } else if (reference.start_list != scenario.start_list) {
    fuzz::finding("a failed merge changed the start list");
  }

  if (fail_call != 0) {
    const Outcome faulted = run_merge(scenario, fail_call);
    if (!faulted.merged && faulted.start_list != scenario.start_list) {
      fuzz::finding("a merge that failed on a host call changed the start list");
    }
    if (faulted.merged && faulted.start_list != reference.start_list) {
      fuzz::finding("a merge reported success but wrote other than the merge without failure");
    }
  }
  return 0;
}
