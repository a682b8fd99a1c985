#include "platform/start/setup_diagnosis.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

constexpr int kDriveC = 2;

std::string drive_letter(int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ':';
}

std::string variable_name(int drive) {
  return "DOS_DRIVE_" + std::string(1, static_cast<char>('A' + drive));
}

std::string upper_case(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

// DOS_DRIVE_X or DOS_CWD_X once upper-cased.
bool is_drive_variable_name(std::string_view upper) {
  for (const std::string_view prefix : {"DOS_DRIVE_", "DOS_CWD_"}) {
    if (upper.size() == prefix.size() + 1 && upper.starts_with(prefix) && upper.back() >= 'A' &&
        upper.back() <= 'Z') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string not_ready_cause(int error_number) {
  switch (error_number) {
    case ENOENT:
      return "no such directory";
    case ENOTDIR:
      return "not a directory";
    case EACCES:
    case EPERM:
      return "no permission";
    default:
      return std::strerror(error_number);
  }
}

std::string drive_variable_problem(const DriveVariable& variable) {
  return variable_name(variable.drive) + "=" + variable.value + ": " +
         not_ready_cause(variable.error_number);
}

std::string why_on_no_drive(const std::vector<DriveVariable>& drives) {
  std::string not_ready;
  std::string ready;
  std::size_t ready_count = 0;
  bool has_c = false;
  for (const DriveVariable& variable : drives) {
    has_c = has_c || variable.drive == kDriveC;
    if (variable.ready) {
      ready += (ready.empty() ? "" : ", ") + drive_letter(variable.drive) + " (" +
               variable_name(variable.drive) + "=" + variable.value + ")";
      ++ready_count;
    } else {
      not_ready += (not_ready.empty() ? "" : "; ") + drive_variable_problem(variable) +
                   ", so drive " + drive_letter(variable.drive) + " is not ready";
    }
  }
  if (!not_ready.empty()) {
    return not_ready;
  }
  return (ready_count == 1 ? "the only drive is " : "the drives are ") + ready +
         (has_c ? "" : "; DOS_DRIVE_C is not set");
}

std::string ignored_variables_note(const Environment& environment) {
  std::string note;
  for (const auto& [name, value] : environment) {
    const std::string upper = upper_case(name);
    // A name with our prefix and a bad letter is an error of its own, not ignored.
    const bool our_prefix = name.starts_with("DOS_DRIVE_") || name.starts_with("DOS_CWD_");
    if (upper != name && !our_prefix && is_drive_variable_name(upper)) {
      note += "; " + name + " is ignored (drive variables are upper case: " + upper + ")";
    }
  }
  return note;
}

}  // namespace platform
