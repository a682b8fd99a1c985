// The command line of unvxplex: "unvxplex [d:]path", the directory that holds \CVN.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "retire/run_state.h"

namespace retire {

// Three lines, CR LF each.
std::string_view usage_text();

// The answer to --help: the usage, then the drives, the exit codes and the manual page.
std::string help_text();

// The arguments after the program name; true when the run can start with arguments[0], false
// when the usage text is the answer (no argument, a help flag, an argument too long for the
// system-file paths).
bool command_line_starts_run(const std::vector<std::string_view>& arguments);

// Fills start_list_path, temp_start_list_path and printer_table_path from the argument.
void build_system_paths(std::string_view argument, RunState& state);

}  // namespace retire
