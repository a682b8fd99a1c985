// The console question behind each of the three actions.
#pragma once

#include <string_view>

#include "platform/runtime/console.h"

namespace retire {

// Prints CR LF and the prompt, then reads the answer: the first Y or N of a line (either case)
// decides and the rest of that line is discarded; an empty line shows the prompt again. The end
// of input answers no.
bool ask_yes_no(platform::Console& console, std::string_view prompt);

}  // namespace retire
