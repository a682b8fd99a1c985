#pragma once

#include <string_view>

#include "platform/dos/dos.h"

namespace vermark {

inline constexpr int kVersionFileMissing = 99;
inline constexpr int kVersionUnreadable = 0;

// The version at the start of line 3 of a version file: one or two leading digits, 1 for a
// line starting with the byte 1, else 0. 99 when the file does not exist (file or path not
// found), 0 when it cannot be looked up, opened or read, or has fewer than three lines. The
// file is closed again on every path.
int read_version(platform::Dos& dos, std::string_view path);

}  // namespace vermark
