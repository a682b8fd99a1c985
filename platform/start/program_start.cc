#include "platform/start/program_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/process/interruption.h"
#include "platform/process/trace.h"
#include "platform/start/help_flag.h"
#include "platform/start/host_backend.h"
#include "platform/start/host_setup.h"
#include "platform/start/program_version.h"

namespace platform {

namespace {

// "unvxplex "C:\"; drives: C: /srv/pc/c (current, C:\WORK), A: /srv/pc/floppy, D: not ready"
std::string first_trace_line(Dos& dos, std::string_view name, int argc, char** argv) {
  std::string line(name);
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    trace::format(line, std::string_view(argv[i]));
  }
  line += "; drives:";
  for (int drive = 0; drive < kDriveCount; ++drive) {
    if (!dos.drive_exists(drive)) {
      continue;
    }
    const std::string root = dos.drive_root(drive);
    line += std::string(line.back() == ':' ? " " : ", ") + static_cast<char>('A' + drive) + ": ";
    line += root.empty() ? "not ready" : root;
    if (drive == dos.current_drive()) {
      line += " (current, " + dos.full_current_directory() + ")";
    }
  }
  return line;
}

StandardConsole& standard_console() {
  static StandardConsole console;
  return console;
}

void error_line(std::string_view name, const std::string& text) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), text.c_str());
  std::fflush(stderr);
}

}  // namespace

Console& process_console() {
  return standard_console();
}

bool refused_unknown_option(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    if (is_unknown_option(argv[i])) {
      error_line(name,
                 std::string(argv[i]) + ": unknown option (the options are --help and --version)");
      return true;
    }
  }
  return false;
}

bool asks_for_version(int argc, char** argv) {
  return argc >= 2 && is_version_flag(argv[1]);
}

int answer_flag(std::string_view name, std::string_view text) {
  StandardConsole& console = standard_console();
  console.write(text);
  const int error_number = console.write_out_now();
  if (error_number == 0) {
    return 0;
  }
  error_line(name,
             std::string("standard output cannot be written: ") + std::strerror(error_number));
  return kSetupFailedExitCode;
}

int run_on_process_drives(std::string_view name, int argc, char** argv, const Program& program) {
  interruption::install_handlers(process_signal_host());
  ProcessHostFs host;
  int exit_code = 0;
  {
    const std::unique_ptr<Dos> dos = set_up_process_host(host, name);
    if (dos == nullptr) {
      return kSetupFailedExitCode;
    }
    if (dos->has_drive_removing_its_temporaries()) {
      interruption::defer_to_safe_points([&dos] { dos->end_interrupted_run(); });
    }
    const char* trace_file = std::getenv("DOS_TRACE");
    if (trace_file != nullptr && *trace_file != '\0') {
      // Never destroyed: the trace ends with the process.
      static trace::TraceOutput* const output = new ProcessTraceOutput;
      trace::start(*output, trace_file, name, first_trace_line(*dos, name, argc, argv));
    }
    exit_code = program(*dos);
    interruption::at_safe_point();
    dos->end_run();
  }
  interruption::end_deferring();  // the drives are closed and their media settled
  return exit_code;
}

int start_program(int argc, char** argv, std::string_view name, std::string_view usage,
                  const Program& program) {
  if (refused_unknown_option(argc, argv, name)) {
    return kSetupFailedExitCode;
  }
  if (asks_for_version(argc, argv)) {
    return answer_flag(name, version_text(name));
  }
  if (argc > 1 && is_help_flag(argv[1])) {
    return answer_flag(name, usage);
  }
  return run_on_process_drives(name, argc, argv, program);
}

}  // namespace platform
