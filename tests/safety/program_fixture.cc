#include "tests/safety/program_fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace safety {

namespace {

constexpr std::string_view kDriveC = "c/";
constexpr std::string_view kSentinel = "outside/KEEP.TXT";
constexpr int kSigKill = 9;

std::string find_tool(const std::string& name) {
  for (const char* directory : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    const std::string path = directory + name;
    if (std::filesystem::exists(path)) {
      return path;
    }
  }
  return "";
}

std::vector<std::string> command_line(const ProgramCase& program_case) {
  std::vector<std::string> line = {program_case.program};
  line.insert(line.end(), program_case.arguments.begin(), program_case.arguments.end());
  return line;
}

std::string join(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    joined += (joined.empty() ? "" : ",") + name;
  }
  return joined;
}

// strace tracing only `system_call`, its log discarded, and doing `injection` to it.
std::vector<std::string> strace_injecting(const std::string& system_call,
                                          const std::string& injection) {
  return {find_tool("strace"),
          "-qq",
          "-o",
          "/dev/null",
          "-e",
          "trace=" + system_call,
          "-e",
          "inject=" + system_call + ":" + injection};
}

}  // namespace

ProgramFixture::ProgramFixture(const ProgramCase& program_case) : case_(program_case) {
  drive_.make_directory("c");
  drive_.make_directory("floppy");
  drive_.write_file(kSentinel, "outside the drives");
  case_.build(drive_);
  outside_before_ = outside_files();
}

RunResult ProgramFixture::run(const std::vector<std::string>& wrapper,
                              std::optional<std::size_t> file_size_limit) const {
  return run_beside(case_, wrapper, file_size_limit);
}

RunResult ProgramFixture::run_beside(const ProgramCase& other,
                                     const std::vector<std::string>& wrapper,
                                     std::optional<std::size_t> file_size_limit) const {
  std::vector<std::string> line = command_line(other);
  if (!wrapper.empty()) {
    std::vector<std::string> wrapped = wrapper;
    wrapped.push_back("--");
    wrapped.insert(wrapped.end(), line.begin(), line.end());
    line = wrapped;
  }
  if (file_size_limit) {
    // An ignored SIGXFSZ stays ignored across exec, so a write past the limit fails with EFBIG
    // instead of ending the process.
    std::vector<std::string> limited = {"/bin/sh", "-c",
                                        "trap '' XFSZ; exec " + find_tool("prlimit") + " --fsize=" +
                                            std::to_string(*file_size_limit) + " -- \"$0\" \"$@\""};
    limited.insert(limited.end(), line.begin(), line.end());
    line = limited;
  }
  test_support::RunOptions options;
  options.arguments.assign(line.begin() + 1, line.end());
  options.environment = {{"DOS_DRIVE_C", drive_.host_path("c")},
                         {"DOS_DRIVE_A", drive_.host_path("floppy")}};
  options.working_directory = drive_.host_path("c");
  options.input = other.input;
  return test_support::run_program(line.front(), options);
}

RunResult ProgramFixture::run_on(const test_support::DriveBackend& backend,
                                 const std::vector<std::string>& wrapper) const {
  test_support::RunOptions options;
  options.arguments = case_.arguments;
  options.input = case_.input;
  const std::vector<test_support::BackendDrive> drives = {{'C', drive_.host_path("c")},
                                                          {'A', drive_.host_path("floppy")}};
  return test_support::run_on_backend(backend, case_.program, drives, options, wrapper).result;
}

DriveFiles ProgramFixture::c_files() const {
  DriveFiles files;
  for (auto& [path, bytes] : files_of(drive_)) {
    if (path.starts_with(kDriveC)) {
      files.emplace(path.substr(kDriveC.size()), bytes);
    }
  }
  return files;
}

DriveFiles ProgramFixture::outside_files() const {
  DriveFiles files;
  for (auto& [path, bytes] : files_of(drive_)) {
    if (!path.starts_with(kDriveC)) {
      files.emplace(path, bytes);
    }
  }
  return files;
}

std::string ProgramFixture::outside_changes() const {
  const DriveFiles outside = outside_files();
  if (outside == outside_before_) {
    return "";
  }
  std::ostringstream changes;
  for (const auto& [path, bytes] : outside) {
    const auto it = outside_before_.find(path);
    if (it == outside_before_.end() || it->second != bytes) {
      changes << path << " ";
    }
  }
  for (const auto& [path, bytes] : outside_before_) {
    if (!outside.contains(path)) {
      changes << path << " (removed) ";
    }
  }
  return changes.str();
}

bool strace_usable() {
  static const bool usable = [] {
    const std::string strace = find_tool("strace");
    if (strace.empty() || find_tool("true").empty()) {
      return false;
    }
    test_support::RunOptions options;
    options.arguments = {"-qq", "-o", "/dev/null", "-e", "trace=write", "--", find_tool("true")};
    return test_support::run_program(strace, options).exit_code == 0;
  }();
  return usable;
}

bool prlimit_usable() {
  return !find_tool("prlimit").empty();
}

std::string trace_of(const ProgramCase& program_case, const std::vector<std::string>& names) {
  ProgramFixture fixture(program_case);
  TempDrive logs;
  const std::string log = logs.host_path("trace.log");
  fixture.run({find_tool("strace"), "-y", "-qq", "-o", log, "-e", "trace=" + join(names), "-e",
               "signal=none"});
  return logs.read_file("trace.log").value_or("");
}

std::map<std::string, std::size_t> count_system_calls(const ProgramCase& program_case,
                                                      const std::vector<std::string>& names) {
  std::map<std::string, std::size_t> counts;
  for (const std::string& name : names) {
    counts[name] = 0;
  }
  std::istringstream lines(trace_of(program_case, names));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t paren = line.find('(');
    if (paren != std::string::npos && counts.contains(line.substr(0, paren))) {
      ++counts[line.substr(0, paren)];
    }
  }
  return counts;
}

std::vector<std::size_t> spread_points(std::size_t count, std::size_t limit) {
  std::vector<std::size_t> points;
  if (count <= limit) {
    for (std::size_t n = 1; n <= count; ++n) {
      points.push_back(n);
    }
    return points;
  }
  for (std::size_t i = 0; i < limit; ++i) {
    points.push_back(1 + i * (count - 1) / (limit - 1));
  }
  return points;
}

std::vector<std::string> kill_at(const std::string& system_call, std::size_t n) {
  return signal_at(system_call, n, "SIGKILL");
}

std::vector<std::string> signal_at(const std::string& system_call, std::size_t n,
                                   const std::string& signal) {
  return strace_injecting(system_call, "signal=" + signal + ":when=" + std::to_string(n));
}

std::vector<std::string> fail_from(const std::string& system_call, std::size_t n,
                                   const std::string& error) {
  return strace_injecting(system_call, "error=" + error + ":when=" + std::to_string(n) + "+");
}

std::vector<std::string> pause_at(const std::string& system_call, std::size_t n,
                                  unsigned microseconds, const std::string& log) {
  // A sanitizer runtime's leak checker cannot work under ptrace and would fail the run.
  return {find_tool("strace"),
          "-qq",
          "-E",
          "ASAN_OPTIONS=detect_leaks=0",
          "-o",
          log,
          "-e",
          "trace=" + system_call,
          "-e",
          "signal=none",
          "-e",
          "inject=" + system_call + ":delay_enter=" + std::to_string(microseconds) +
              ":when=" + std::to_string(n)};
}

bool wait_for_call(const std::string& log, const std::string& system_call, std::size_t n,
                   unsigned timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  const std::string entered = system_call + "(";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(log);
    std::size_t calls = 0;
    for (std::string line; std::getline(file, line);) {
      calls += line.starts_with(entered) ? 1u : 0u;
    }
    if (calls >= n) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool killed(const RunResult& result) {
  return result.signal == kSigKill || result.exit_code == 128 + kSigKill;
}

}  // namespace safety
