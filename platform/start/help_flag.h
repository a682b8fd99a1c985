// The flags that ask any of the programs for its usage instead of a run.
#pragma once

#include <string_view>

namespace platform {

// "--help", "-h" or "/?".
inline bool is_help_flag(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "/?";
}

}  // namespace platform
