#include "platform/linux/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/linux/posix_retry.h"

namespace platform::trace {

namespace detail {
bool active = false;
int depth = 0;
bool failed = false;
}  // namespace detail

namespace {

constexpr int kStandardError = 2;

struct Trace {
  int fd = -1;
  std::string program;
  std::string name;  // as DOS_TRACE gave it, for the report
  // The line of the outermost call in progress and the printers of its out-values.
  std::string line;
  std::vector<std::function<void(std::string&)>> outs;
  // The host error noted last in the outermost call, and the DOS error it became.
  int host_error = 0;
  unsigned mapped = 0;
};

Trace& the_trace() {
  static Trace trace;
  return trace;
}

// Reported once; the run goes on untraced.
void give_up(int error_number, const char* doing) {
  Trace& trace = the_trace();
  std::fprintf(stderr, "%s: DOS_TRACE %s: cannot %s the trace (%s); the run goes on untraced\n",
               trace.program.c_str(), trace.name.c_str(), doing, std::strerror(error_number));
  std::fflush(stderr);
  stop();
}

void write_line(std::string line) {
  Trace& trace = the_trace();
  line += '\n';
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t result = retry_on_eintr(
        [&] { return ::write(trace.fd, line.data() + written, line.size() - written); });
    if (result <= 0) {
      give_up(result < 0 ? errno : ENOSPC, "write");
      return;
    }
    written += static_cast<std::size_t>(result);
  }
}

const char* dos_error_name(unsigned error) {
  switch (error) {
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    case 6:
      return "invalid handle";
    case 12:
      return "invalid access";
    case 15:
      return "invalid drive";
    case 17:
      return "not same device";
    case 18:
      return "no more files";
    case 19:
      return "write protect";
    case 21:
      return "drive not ready";
    case 29:
      return "write fault";
    case 30:
      return "read fault";
    case 31:
      return "general failure";
    case 32:
      return "sharing violation";
    case 80:
      return "file exists";
    case 87:
      return "invalid parameter";
    case 110:
      return "open failed";
    case 111:
      return "buffer overflow";
    default:
      return "unknown error";
  }
}

}  // namespace

void start(std::string_view value, std::string_view program, std::string_view first_line) {
  Trace& trace = the_trace();
  trace.program = std::string(program);
  trace.name = std::string(value);
  if (value == "-") {
    trace.fd = kStandardError;
  } else {
    trace.fd = retry_on_eintr([&] {
      return ::open(trace.name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    });
    if (trace.fd < 0) {
      give_up(errno, "open");
      return;
    }
  }
  detail::active = true;
  write_line(std::string(first_line));
}

void stop() {
  Trace& trace = the_trace();
  if (trace.fd != kStandardError && trace.fd >= 0) {
    ::close(trace.fd);
  }
  trace.fd = -1;
  detail::active = false;
}

std::string dos_error_text(unsigned error) {
  return std::to_string(error) + " " + dos_error_name(error);
}

std::string host_error_name(int error_number) {
  const char* name = ::strerrorname_np(error_number);
  return name != nullptr ? name : std::to_string(error_number);
}

void note_host_error(int error_number, unsigned mapped) {
  if (!detail::active) {
    return;
  }
  Trace& trace = the_trace();
  trace.host_error = error_number;
  trace.mapped = mapped;
}

void format(std::string& line, std::string_view path) {
  line += '"';
  line += path;
  line += '"';
}

void format(std::string& line, Access access) {
  line += access == Access::kRead ? "read" : access == Access::kWrite ? "write" : "read-write";
}

void format(std::string& line, Share share) {
  switch (share) {
    case Share::kCompatibility:
      line += "compatibility";
      break;
    case Share::kDenyReadWrite:
      line += "deny-read-write";
      break;
    case Share::kDenyWrite:
      line += "deny-write";
      break;
    case Share::kDenyRead:
      line += "deny-read";
      break;
    case Share::kDenyNone:
      line += "deny-none";
      break;
  }
}

void format(std::string& line, SeekOrigin origin) {
  line += origin == SeekOrigin::kStart     ? "from start"
          : origin == SeekOrigin::kCurrent ? "from current"
                                           : "from end";
}

void format(std::string& line, SearchScope scope) {
  line += scope == SearchScope::kAllEntries ? "all entries" : "directories only";
}

void format(std::string& line, const SearchRecord& record) {
  format(line, std::string_view(record.name));
  line += ' ';
  format(line, record.attribute);
}

void format(std::string& line, Drive drive) {
  line += static_cast<char>('A' + drive.number);
  line += ':';
}

void format(std::string& line, Bytes bytes) {
  line += std::to_string(bytes.count) + " bytes";
}

void format(std::string& line, Hex hex) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", hex.value);
  line += text;
}

void format(std::string& line, std::uint8_t attributes) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(attributes));
  line += text;
}

void format(std::string& line, int number) {
  line += std::to_string(number);
}

void format(std::string& line, std::uint16_t number) {
  line += std::to_string(number);
}

void format(std::string& line, std::uint32_t number) {
  line += std::to_string(number);
}

void format(std::string& line, std::int64_t number) {
  line += std::to_string(number);
}

void format(std::string& line, std::size_t number) {
  line += std::to_string(number);
}

TracedCall::~TracedCall() {
  if (counted_) {
    --detail::depth;
  }
}

bool TracedCall::begin(const char* name) {
  counted_ = true;
  traced_ = ++detail::depth == 1;
  if (traced_) {
    Trace& trace = the_trace();
    trace.line.assign(name);
    trace.line += '(';
    trace.outs.clear();
    trace.host_error = 0;
    trace.mapped = 0;
  }
  return traced_;
}

std::string& TracedCall::current_line() {
  return the_trace().line;
}

void TracedCall::separate() {
  std::string& line = current_line();
  if (line.back() != '(') {
    line += ", ";
  }
}

void TracedCall::add_out(std::function<void(std::string&)> print) {
  the_trace().outs.push_back(std::move(print));
}

void TracedCall::finish(bool succeeded, unsigned error) {
  traced_ = false;
  if (!detail::active) {
    return;  // the trace was given up during the call
  }
  Trace& trace = the_trace();
  std::string line = std::move(trace.line);
  line += ')';
  if (succeeded) {
    line += " = ";
    if (trace.outs.empty()) {
      line += "ok";
    }
    for (std::size_t i = 0; i < trace.outs.size(); ++i) {
      line += i == 0 ? "" : ", ";
      trace.outs[i](line);
    }
  } else {
    line += " failed: " + dos_error_text(error);
    if (trace.host_error != 0 && trace.mapped == error) {
      line += " (host " + host_error_name(trace.host_error) + ")";
    }
  }
  write_line(std::move(line));
}

DosCall::~DosCall() {
  if (traced()) {
    finish(!detail::failed, last_error_);
  }
}

void exit_call(std::uint16_t action, std::uint16_t result) {
  if (detail::active && detail::depth == 0) {
    write_line("DosExit(" + std::to_string(action) + ", " + std::to_string(result) + ")");
  }
}

}  // namespace platform::trace
