// What the process was started with, as host set-up needs it, on Windows: its environment, its
// working directory, and host paths resolved to their canonical form. Paths come back with '/'
// between their parts ("D:/Retro/C", "//server/share/c"), the form set-up joins and compares
// them in; the Win32 calls take either separator.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

using Environment = std::map<std::string, std::string>;

// The process environment as name and value, in UTF-8. The per-drive working directories that
// cmd.exe keeps as "=C:" variables are left out.
Environment process_environment();

// "" when the working directory cannot be had; set-up then reports it.
std::string host_working_directory();

// The absolute path with every link, "." and ".." resolved (GetFinalPathNameByHandleW); a
// device path ("\\.\PhysicalDrive1", "\\.\E:") stays as given. nullopt, with errno set, when
// it cannot be resolved.
std::optional<std::string> canonical_path(const std::string& path);

// A value of DOS_DRIVE_X that needs no working directory in front of it: "D:\x", "D:/x",
// "\\server\share", "\\.\E:".
bool is_absolute_host_path(const std::string& path);

}  // namespace platform
