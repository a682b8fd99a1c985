#include "retire/command_line.h"

#include <string>

#include "platform/help_flag.h"

namespace retire {

namespace {

constexpr std::string_view kUsage =
    "usage: unvxplex [d:]path\r\n"
    "    where path is the complete path to the\r\n"
    "    directory containing \\CVN.\r\n";

// The longest file name put behind the directory's backslash.
constexpr std::size_t kLongestSystemFile = std::string_view("CVN\\VXSTRTLT.LD4").size();

bool ends_in_backslash(std::string_view argument) {
  return !argument.empty() && argument.back() == '\\';
}

std::string directory_with_backslash(std::string_view argument) {
  std::string directory(argument);
  if (!ends_in_backslash(argument)) {
    directory += '\\';
  }
  return directory;
}

// Every path is built in a buffer of kPathBufferSize bytes, its NUL included.
bool fits_path_buffers(std::string_view argument) {
  return directory_with_backslash(argument).size() + kLongestSystemFile < kPathBufferSize;
}

}  // namespace

std::string_view usage_text() {
  return kUsage;
}

bool command_line_starts_run(const std::vector<std::string_view>& arguments) {
  if (arguments.empty()) {
    return false;
  }
  return !platform::is_help_flag(arguments[0]) && fits_path_buffers(arguments[0]);
}

void build_system_paths(std::string_view argument, RunState& state) {
  const std::string directory = directory_with_backslash(argument);
  state.start_list_path = directory + "CVN\\VXSTRTLT.LD4";
  state.temp_start_list_path = directory + "CVN\\VXSTRTLT.TMP";
  state.printer_table_path = directory + "CVN\\PDTABLES.LD4";
}

}  // namespace retire
