#include "retire/command_line.h"

#include <algorithm>
#include <string>

#include "platform/start/help_flag.h"

namespace retire {

namespace {

constexpr std::string_view kUsage =
    "usage: unvxplex [d:]path\r\n"
    "    where path is the complete path to the\r\n"
    "    directory containing \\CVN.\r\n";

// The system files, below the directory the argument names.
constexpr std::string_view kStartList = "CVN\\VXSTRTLT.LD4";
constexpr std::string_view kTemporaryStartList = "CVN\\VXSTRTLT.TMP";
constexpr std::string_view kPrinterTables = "CVN\\PDTABLES.LD4";
constexpr std::size_t kLongestSystemFile =
    std::max({kStartList.size(), kTemporaryStartList.size(), kPrinterTables.size()});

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
  state.start_list_path = directory + std::string(kStartList);
  state.temp_start_list_path = directory + std::string(kTemporaryStartList);
  state.printer_table_path = directory + std::string(kPrinterTables);
}

}  // namespace retire
