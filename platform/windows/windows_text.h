// Text between the layers (UTF-8, paths joined by '/') and Win32 (UTF-16, '\'-separated).
#pragma once

#include <string>
#include <string_view>

namespace platform::windows {

// UTF-16 of UTF-8 `text`; an ill-formed sequence becomes U+FFFD, which names no file.
std::wstring wide(std::string_view text);
// UTF-8 of UTF-16 `text` (an unpaired surrogate becomes U+FFFD).
std::string narrow(std::wstring_view text);
// `path` with every '/' turned into '\'.
std::wstring with_backslashes(std::wstring path);
// `path` with every '\' turned into '/': the form set-up compares paths in.
std::string with_slashes(std::string path);
// The form of a full path that the Win32 calls take without a length limit:
// "\\?\D:\x" for "D:\x", "\\?\UNC\server\share" for "\\server\share"; device paths ("\\.\")
// and paths already in that form are left alone.
std::wstring extended_path(std::wstring path);
// extended_path() taken off again: "D:\x", "\\server\share".
std::wstring plain_path(std::wstring path);

}  // namespace platform::windows
