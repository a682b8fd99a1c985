#include "retire/start_list_record.h"

#include <algorithm>

#include "platform/dos/little_endian.h"

namespace retire {

using platform::read_u16;
using platform::write_u16;

using namespace start_record;

void StartRecord::set_title(std::string_view title) {
  const std::size_t length = std::min(title.size(), kTitleWidth - 1);
  std::copy_n(title.begin(), length, bytes_.begin() + kTitle);
  bytes_[kTitle + length] = 0;
}

void StartRecord::set_app_code(std::uint8_t first, std::uint8_t second) {
  bytes_[kAppCode] = first;
  bytes_[kAppCode + 1] = second;
  bytes_[kAppCode + 2] = 0;
  // The copy ends at the code's NUL, which may come early.
  for (std::size_t i = 0; i < kAppCodeWidth; ++i) {
    bytes_[kAppCodeCopy + i] = bytes_[kAppCode + i];
    if (bytes_[kAppCode + i] == 0) {
      break;
    }
  }
}

bool StartRecord::set_directory(std::string_view directory) {
  if (directory.size() > kDirectoryMaxLength) {
    return false;
  }
  std::copy(directory.begin(), directory.end(), bytes_.begin() + kDirectory);
  bytes_[kDirectory + directory.size()] = 0;
  return true;
}

void StartRecord::set_program_tag(std::string_view tag) {
  const std::size_t length = std::min(tag.size(), kProgramTagWidth - 1);
  std::copy_n(tag.begin(), length, bytes_.begin() + kProgramTag);
  bytes_[kProgramTag + length] = 0;
}

void StartRecord::set_option_word(std::uint16_t value) {
  write_u16(bytes_, kOptionWord, value);
}

void StartRecord::set_window(std::uint16_t top, std::uint16_t left, std::uint16_t bottom,
                             std::uint16_t right) {
  write_u16(bytes_, kWindow, top);
  write_u16(bytes_, kWindow + 2, left);
  write_u16(bytes_, kWindow + 4, bottom);
  write_u16(bytes_, kWindow + 6, right);
}

}  // namespace retire
