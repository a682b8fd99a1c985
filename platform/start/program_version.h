// The project's version, one for all three programs, set once in the top-level CMakeLists.txt.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string_view project_version();

// "--version", which asks any of the programs for its name and version instead of a run.
inline bool is_version_flag(std::string_view argument) {
  return argument == "--version";
}

// "unvxplex 1.0.0" and CR LF, as the programs end every console line.
std::string version_text(std::string_view program);

}  // namespace platform
