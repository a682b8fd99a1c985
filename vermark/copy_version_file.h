#pragma once

#include "platform/dos/dos.h"
#include "vermark/installed_file_hold.h"

namespace vermark {

inline constexpr std::size_t kCopyLimit = 2048;

// Installs the diskette's version file as the installed one: the first 2,048 bytes of
// "a:\cvver.ld4" (read in text mode, so a Ctrl-Z ends them earlier) followed by one Ctrl-Z,
// written in text mode. The diskette file is read before the installed file is touched, and
// the new content takes the installed file's place in one rename, keeping its host name, DOS
// attributes and what the host stores about it; on any failure the installed file stays as it
// was. The installed file must be held (or missing): a read-only or locked one cannot be
// rewritten, so the copy fails. True when the file was installed.
bool copy_version_file(platform::Dos& dos, const InstalledFileHold& installed);

}  // namespace vermark
