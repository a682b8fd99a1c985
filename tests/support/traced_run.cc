#include "tests/support/traced_run.h"

#include <sstream>
#include <vector>

namespace test_support {

namespace {

bool is_failure(const std::string& line) {
  return line.find(") failed: ") != std::string::npos;
}

bool is_clean_up(const std::string& line) {
  for (const char* call : {"close(", "remove(", "DosClose(", "DosExit("}) {
    if (line.starts_with(call)) {
      return !is_failure(line);
    }
  }
  return false;
}

}  // namespace

TracedRun run_traced(const std::string& program, RunOptions options) {
  TempDrive logs;
  options.environment.emplace_back("DOS_TRACE", logs.host_path("run.trace"));
  TracedRun run;
  run.result = run_program(program, options);
  run.trace = logs.read_file("run.trace").value_or("");
  return run;
}

std::string failing_call(const std::string& trace) {
  std::istringstream lines(trace);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) {
    all.push_back(line);
  }
  for (std::size_t i = all.size(); i-- > 1;) {  // line 0 names the run
    if (is_failure(all[i])) {
      return all[i];
    }
    if (!is_clean_up(all[i])) {
      return "";
    }
  }
  return "";
}

}  // namespace test_support
