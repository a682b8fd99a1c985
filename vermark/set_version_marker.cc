#include "vermark/set_version_marker.h"

#include <cstdint>
#include <string>

#include "platform/runtime/text_file.h"
#include "vermark/version_files.h"

namespace vermark {

namespace {

constexpr int kLinesBeforeMarker = 2;

// One byte is written over one existing byte (or after the last one), so the file is either
// as before or marked: no replacement file is needed for it to survive a crash.
bool write_marker(platform::TextFile& file, char marker) {
  std::string line;
  for (int number = 1; number <= kLinesBeforeMarker; ++number) {
    if (!file.read_line(line, kLineLimit)) {
      return false;
    }
  }
  if (!file.reposition()) {
    return false;
  }
  std::size_t taken = 0;
  return file.write(&marker, 1, taken) && taken == 1;
}

}  // namespace

bool set_version_marker(platform::Dos& dos, std::string_view path, char marker) {
  std::uint8_t attributes = 0;
  if (!dos.get_attributes(path, attributes)) {
    return false;
  }
  platform::TextFile file(dos);
  if (!file.open(path, platform::TextMode::kUpdate)) {
    return false;
  }
  const bool written = write_marker(file, marker);
  // Closing flushes the marker: a failure there is a failed write.
  const bool closed = file.close();
  return written && closed;
}

}  // namespace vermark
