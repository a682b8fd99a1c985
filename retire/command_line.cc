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

// After the usage, for --help alone: what a user needs before reading the manual page.
constexpr std::string_view kReference =
    "\r\n"
    "Drives: DOS_DRIVE_C=/host/folder (or a disk image) makes drive C:; without\r\n"
    "any DOS_DRIVE_ variable the working directory is drive C:. DOS_CURRENT_DRIVE,\r\n"
    "DOS_CWD_X, DOS_PARTITION_X and DOS_TRACE are described in the manual page.\r\n"
    "\r\n"
    "Exit codes:\r\n"
    "  0  the walk is done, or the usage was printed\r\n"
    "  1  the start list merge failed\r\n"
    "  2  the printer table conversion failed on a file operation\r\n"
    "  3  an unknown option, or the drives are not set up (see standard error)\r\n"
    "\r\n"
    "See unvxplex(1).\r\n";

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

std::string help_text() {
  return std::string(kUsage) + std::string(kReference);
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
