#include "platform/start/setup_diagnosis.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/dos/ascii.h"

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
    c = ascii_upper(c);
  }
  return upper;
}

constexpr std::string_view kLetterPrefixes[] = {"DOS_DRIVE_", "DOS_CWD_", "DOS_PARTITION_"};
constexpr std::string_view kSingleNames[] = {"DOS_CURRENT_DRIVE", "DOS_TRACE"};

// Every variable name the set-up reads, in the order a misspelling is matched against them.
std::vector<std::string> our_variable_names() {
  std::vector<std::string> names(std::begin(kSingleNames), std::end(kSingleNames));
  for (const std::string_view prefix : kLetterPrefixes) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      names.push_back(std::string(prefix) + letter);
    }
  }
  return names;
}

// `longer` is `shorter` with one character added.
bool one_added(std::string_view shorter, std::string_view longer) {
  std::size_t i = 0;
  while (i < shorter.size() && shorter[i] == longer[i]) {
    ++i;
  }
  return shorter.substr(i) == longer.substr(i + 1);
}

// Equal lengths: one character changed, or two neighbours swapped.
bool one_changed_or_swapped(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  while (i < a.size() && a[i] == b[i]) {
    ++i;
  }
  if (i == a.size()) {
    return false;
  }
  if (a.substr(i + 1) == b.substr(i + 1)) {
    return true;
  }
  return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
         a.substr(i + 2) == b.substr(i + 2);
}

bool one_edit_apart(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    return one_changed_or_swapped(a, b);
  }
  if (a.size() + 1 == b.size()) {
    return one_added(a, b);
  }
  if (b.size() + 1 == a.size()) {
    return one_added(b, a);
  }
  return false;
}

bool starts_with_our_prefix(std::string_view name) {
  for (const std::string_view prefix : kLetterPrefixes) {
    if (name.starts_with(prefix)) {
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

std::optional<std::string> meant_variable(std::string_view name) {
  // Made once: every variable of the environment is checked against them at every start.
  static const std::vector<std::string> ours = our_variable_names();
  if (std::find(ours.begin(), ours.end(), name) != ours.end()) {
    return std::nullopt;
  }
  const std::string upper = upper_case(name);
  if (std::find(ours.begin(), ours.end(), upper) != ours.end()) {
    return upper;
  }
  if (starts_with_our_prefix(name)) {
    return std::nullopt;
  }
  for (const std::string& candidate : ours) {
    if (one_edit_apart(upper, candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> misspelt_variable_problem(const Environment& environment) {
  for (const auto& [name, value] : environment) {
    if (const std::optional<std::string> meant = meant_variable(name)) {
      return name + ": no such variable (" + *meant + " is meant?)";
    }
  }
  return std::nullopt;
}

std::string missing_drive_hint(int drive) {
  return " (" + variable_name(drive) + " is not set)";
}

}  // namespace platform
