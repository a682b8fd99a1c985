// The flags that ask any of the programs for its usage instead of a run, and the options none
// of them knows.
#pragma once

#include <string_view>

namespace platform {

// "--help", "-h" or "/?".
inline bool is_help_flag(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "/?";
}

// An argument beginning with "--" other than "--help" and "--version": a mistyped or
// foreign option, never a path ("--verbose" must not be walked, "--dry-run" must not install).
inline bool is_unknown_option(std::string_view argument) {
  return argument.starts_with("--") && argument != "--help" && argument != "--version";
}

}  // namespace platform
