/*
 * Takes a program from its command line to its exit code. Version and help flags are answered
 * first, without a drive model; otherwise begin_run installs the interruption handlers, sets up
 * the Dos and starts the trace, and the program's function runs on the result.
 */
#include "platform/program_start.h"

#include "platform/console.h"
#include "platform/help_flag.h"
#include "platform/host_setup.h"
#include "platform/interruption.h"
#include "platform/posix_host_fs.h"
#include "platform/program_version.h"
#include "platform/trace.h"

#include <cstdlib>
#include <string>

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
    // The heading ends in a colon, so the first drive follows it after a space; after an entry
    // such as "not ready" comes a comma. Drives appear in letter order.
    line += std::string(line.back() == ':' ? " " : ", ") + static_cast<char>('A' + drive) + ": ";
    line += root.empty() ? "not ready" : root;
    if (drive == dos.current_drive()) {
      line += " (current, " + dos.full_current_directory() + ")";
    }
  }
  return line;
}

}  // namespace

bool answered_version_flag(int argc, char** argv, std::string_view name) {
  if (argc < 2 || !is_version_flag(argv[1])) {
    return false;
  }
  StandardConsole console;
  console.write(version_text(name));
  return true;
}

std::unique_ptr<Dos> begin_run(HostFs& host, std::string_view name, int argc, char** argv) {
  interruption::install_handlers();
  std::unique_ptr<Dos> dos = set_up_process_host(host, name);
  const char* trace_file = std::getenv("DOS_TRACE");
  // An empty DOS_TRACE counts as unset. The first trace line asks the Dos for its drives, so
  // tracing waits for a successful set-up.
  if (dos != nullptr && trace_file != nullptr && *trace_file != '\0') {
    trace::start(trace_file, name, first_trace_line(*dos, name, argc, argv));
  }
  return dos;
}

int start_program(int argc, char** argv, std::string_view name, std::string_view usage,
                  Program program) {
  if (answered_version_flag(argc, argv, name)) {
    return 0;
  }
  if (argc > 1 && is_help_flag(argv[1])) {
    StandardConsole console;
    console.write(usage);
    return 0;
  }
  // Declared before dos, so that it is destroyed after it.
  PosixHostFs host;
  const std::unique_ptr<Dos> dos = begin_run(host, name, argc, argv);
  if (dos == nullptr) {
    return kSetupFailedExitCode;
  }
  return program(*dos);
}

}  // namespace platform
