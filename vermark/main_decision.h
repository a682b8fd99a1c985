#pragma once

#include "platform/dos/dos.h"

namespace vermark {

// Exit codes of vermark, tested by the installation batch file.
inline constexpr int kExitNotMarked = 0;  // nothing installed, or the marker step failed
inline constexpr int kExitMarked = 1;     // new version file installed and marked "4"
inline constexpr int kExitInstalled = 2;  // new version file installed as copied

inline constexpr char kVersionMarker = '4';

// Reads both installed versions, installs the diskette's version file unless one of them is
// unusable, and marks the new file when the old installation calls for it.
int main_decision(platform::Dos& dos);

}  // namespace vermark
