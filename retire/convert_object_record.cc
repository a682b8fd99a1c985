#include "retire/convert_object_record.h"

#include <string>

namespace retire {

namespace {

constexpr int kDriveNumberOffset = 'A' - 1;  // 'A' is drive 1
constexpr std::uint16_t kOptionWordValue = 1;
constexpr std::uint16_t kWindowBottom = 23;
constexpr std::uint16_t kWindowRight = 79;

// Trailing spaces are dropped, but never the first byte: a blank title stays one space.
std::string_view trimmed_title(std::string_view padded) {
  std::size_t length = padded.size();
  while (length > 1 && padded[length - 1] == ' ') {
    --length;
  }
  return padded.substr(0, length);
}

// The entry's own drive with that drive's current directory, or the drive alone when the
// system does not know the drive.
std::string directory_on_entry_drive(RunState& state, const ObjectEntry& entry) {
  std::string directory;
  directory += static_cast<char>(entry.drive_letter());
  directory += ':';
  directory += '\\';
  std::string current;
  if (state.dos.current_directory_of(entry.drive_letter() - kDriveNumberOffset, current)) {
    directory += current;
  }
  return directory;
}

bool takes_entry_drive(const RunState& state, const ObjectEntry& entry) {
  const char found_drive = state.found_directory.empty() ? '\0' : state.found_directory[0];
  return entry.has_drive() && static_cast<char>(entry.drive_letter()) != found_drive;
}

}  // namespace

bool convert_object_record(RunState& state, const ObjectEntry& entry, StartRecord& record) {
  record.clear();
  record.set_title(trimmed_title(entry.padded_title()));
  record.set_app_code(entry.app_code_first(), entry.app_code_second());
  record.set_entry_kind('A');
  const bool directory_fits = takes_entry_drive(state, entry)
                                  ? record.set_directory(directory_on_entry_drive(state, entry))
                                  : record.set_directory(state.found_directory);
  if (!directory_fits) {
    return false;
  }
  record.set_program_tag(entry.program_tag());
  record.set_option_word(kOptionWordValue);
  record.set_window(0, 0, kWindowBottom, kWindowRight);
  return true;
}

}  // namespace retire
