#include "vermark/read_version.h"

#include <cstdint>
#include <string>

#include "platform/runtime/text_file.h"
#include "vermark/version_files.h"

namespace vermark {

namespace {

constexpr int kVersionLine = 3;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int version_of_line(const std::string& line) {
  if (line.empty()) {
    return 0;
  }
  if (!is_digit(line[0])) {
    return line[0] == '\x01' ? 1 : 0;
  }
  const int first = line[0] - '0';
  if (line.size() > 1 && is_digit(line[1])) {
    return 10 * first + (line[1] - '0');
  }
  return first;
}

}  // namespace

int read_version(platform::Dos& dos, std::string_view path) {
  std::uint8_t attributes = 0;
  if (!dos.get_attributes(path, attributes)) {
    // Only a file that is not there is missing; one that cannot be looked up is unreadable.
    const platform::DosError error = dos.last_error();
    return error == platform::kFileNotFound || error == platform::kPathNotFound
               ? kVersionFileMissing
               : kVersionUnreadable;
  }
  platform::TextFile file(dos);
  if (!file.open(path, platform::TextMode::kRead)) {
    return kVersionUnreadable;
  }
  std::string line;
  for (int number = 1; number <= kVersionLine; ++number) {
    if (!file.read_line(line, kLineLimit)) {
      file.close();
      return kVersionUnreadable;
    }
  }
  file.close();
  return version_of_line(line);
}

}  // namespace vermark
