#pragma once

#include <string_view>

#include "platform/dos/dos.h"

namespace vermark {

// Overwrites the first character of line 3 of the text file at `path` with `marker` (or
// appends it when the file has exactly two lines). Opening the file for update drops a final
// Ctrl-Z, also when a later step fails. True when the character was written and the file
// closed without error.
bool set_version_marker(platform::Dos& dos, std::string_view path, char marker);

}  // namespace vermark
