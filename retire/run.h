// A run of unvxplex once the command line has been accepted: the system-file paths, the walk
// over the whole current drive, the warning about old word processors.
#pragma once

#include <string_view>

#include "retire/run_state.h"

namespace retire {

// The exit code: 0 after a completed walk, or the code of the action that ended the run.
int run(RunState& state, std::string_view argument);

// Printed after the walk when an old Vellotext II was seen.
std::string_view old_word_processor_warning();

}  // namespace retire
