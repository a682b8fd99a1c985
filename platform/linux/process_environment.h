// What the process was started with, as host set-up needs it: its environment, its working
// directory, and host paths resolved to their canonical form.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

using Environment = std::map<std::string, std::string>;

// The process environment as name and value.
Environment process_environment();

// "" when the working directory cannot be had; set-up then reports it.
std::string host_working_directory();

// The absolute path with every link and "." or ".." resolved (realpath); nullopt when it
// cannot be resolved.
std::optional<std::string> canonical_path(const std::string& path);

}  // namespace platform
