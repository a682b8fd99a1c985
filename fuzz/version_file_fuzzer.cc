// read_version and set_version_marker on a version file of arbitrary bytes, on a drive in
// memory, with any one host call failing while the marker is set.
//
// Input: one byte naming the host call to fail (0: none), then the file's bytes.
//
// Checked against a model of the C runtime's text mode (a Ctrl-Z ends the data, CR LF is one
// line end, lines of at most 511 characters): the version read; the marked file, which is the
// file less a final Ctrl-Z with "4" at the first byte of line 3; a failed marker step leaves the
// file as it was, less its final Ctrl-Z, or (when closing failed) marked; one that succeeds
// despite a failed call wrote what the step without the failure wrote.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/memory_drive.h"
#include "vermark/read_version.h"
#include "vermark/set_version_marker.h"

using test_doubles::FaultPlan;

namespace {

constexpr std::size_t kLineLimit = 511;
const std::string kVersionFile = "CVN/CVVER.LD4";

// The bytes of a text stream as the runtime delivers them, with the file position behind each.
class TextModel {
 public:
  explicit TextModel(const std::string& raw)
      : raw_(raw), data_end_(std::min(raw.find('\x1a'), raw.size())) {}

  bool read_line(std::string& line) {
    line.clear();
    if (position_ >= data_end_) {
      return false;
    }
    while (position_ < data_end_ && line.size() < kLineLimit) {
      char c = raw_[position_++];
      if (c == '\r' && position_ < data_end_ && raw_[position_] == '\n') {
        c = '\n';
        ++position_;
      }
      line += c;
      if (c == '\n') {
        break;
      }
    }
    return true;
  }
  std::size_t position() const { return position_; }

 private:
  const std::string& raw_;
  std::size_t data_end_;
  std::size_t position_ = 0;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int model_version(const std::string& raw) {
  TextModel text(raw);
  std::string line;
  for (int i = 0; i < 3; ++i) {
    if (!text.read_line(line)) {
      return 0;
    }
  }
  if (!is_digit(line[0])) {
    return line[0] == '\x01' ? 1 : 0;
  }
  const int first = line[0] - '0';
  return line.size() > 1 && is_digit(line[1]) ? 10 * first + line[1] - '0' : first;
}

struct Marking {
  bool marked = false;
  std::string file;
};

Marking model_marker(const std::string& raw) {
  Marking marking;
  marking.file = raw;
  if (!marking.file.empty() && marking.file.back() == '\x1a') {
    marking.file.pop_back();
  }
  TextModel text(marking.file);
  std::string line;
  if (!text.read_line(line) || !text.read_line(line)) {
    return marking;
  }
  const std::size_t at = text.position();
  if (at == marking.file.size()) {
    marking.file += '4';
  } else {
    marking.file[at] = '4';
  }
  marking.marked = true;
  return marking;
}

struct Outcome {
  int version = 0;
  bool marked = false;
  std::optional<std::string> file;
};

Outcome run(const std::string& raw, std::uint8_t fail_call) {
  fuzz::MemoryDrive drive;
  drive.put(kVersionFile, raw);
  Outcome outcome;
  outcome.version = vermark::read_version(drive.dos(), "\\cvn\\cvver.ld4");
  drive.check_clean();
  if (drive.contents(kVersionFile) != raw) {
    fuzz::finding("read_version changed the file");
  }
  if (fail_call != 0) {
    drive.faults().reset_counts();
    drive.faults().fail(FaultPlan::once(fail_call));
  }
  outcome.marked = vermark::set_version_marker(drive.dos(), "\\cvn\\cvver.ld4", '4');
  drive.faults().clear_faults();
  drive.check_clean();
  outcome.file = drive.contents(kVersionFile);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t fail_call = input.byte();
  const std::string raw = input.rest();

  const int version = model_version(raw);
  const Marking expected = model_marker(raw);
  const Outcome actual = run(raw, 0);
  if (actual.version != version) {
    fuzz::finding("read_version read another version than line 3 gives");
  }
  if (actual.marked != expected.marked || actual.file != expected.file) {
    fuzz::finding("set_version_marker's result or file is not the one expected");
  }
  if (fail_call != 0) {
    const Outcome faulted = run(raw, fail_call);
    std::string cut = raw;
    if (!cut.empty() && cut.back() == '\x1a') {
      cut.pop_back();
    }
    // A failure at closing cannot tell whether the marker reached the file.
    if (!faulted.marked && faulted.file != raw && faulted.file != cut &&
        faulted.file != expected.file) {
      fuzz::finding("a marker step that failed on a host call damaged the file");
    }
    if (faulted.marked && faulted.file != expected.file) {
      fuzz::finding("a marker step reported success after a failed host call but wrote other");
    }
  }
  return 0;
}
