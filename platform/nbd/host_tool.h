// The qemu tools the program runs: found on PATH, run with their output kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::nbd {

// The executable `name` on PATH; nullopt when there is none.
std::optional<std::string> find_on_path(const std::string& name);

struct ToolRun {
  bool started = false;
  int exit_code = -1;  // -1 when it did not exit by itself
  std::string output;
  std::string errors;
};

// Runs `program` (a path) with `arguments`, standard input /dev/null, and waits for it.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& arguments);

// A file without a name for a child's standard error: its descriptor, -1 when none can be
// made. text_of() reads what was written to it.
int anonymous_file();
std::string text_of(int descriptor);

// The first line of `text` that says something, without a trailing newline.
std::string first_line(const std::string& text);

}  // namespace platform::nbd
