#include "platform/process/trace.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/process/trace_output.h"

namespace platform::trace {

namespace detail {
bool active = false;
int depth = 0;
bool failed = false;
}  // namespace detail

namespace {

struct Trace {
  TraceOutput* output = nullptr;  // while the trace is open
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
  line += '\n';
  const int error_number = the_trace().output->write(line);
  if (error_number != 0) {
    give_up(error_number, "write");
  }
}

}  // namespace

void start(TraceOutput& output, std::string_view value, std::string_view program,
           std::string_view first_line) {
  Trace& trace = the_trace();
  trace.program = std::string(program);
  trace.name = std::string(value);
  const int error_number = output.open(value);
  if (error_number != 0) {
    give_up(error_number, "open");
    return;
  }
  trace.output = &output;
  detail::active = true;
  write_line(std::string(first_line));
}

void stop() {
  Trace& trace = the_trace();
  if (trace.output != nullptr) {
    trace.output->close();
  }
  trace.output = nullptr;
  detail::active = false;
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

void TracedCall::finish(bool succeeded, unsigned error, std::string_view error_text) {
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
    line += " failed: ";
    line += error_text;
    if (trace.host_error != 0 && trace.mapped == error) {
      line += " (host " + trace.output->error_name(trace.host_error) + ")";
    }
  }
  write_line(std::move(line));
}

void exit_call(std::uint16_t action, std::uint16_t result) {
  if (detail::active && detail::depth == 0) {
    write_line("DosExit(" + std::to_string(action) + ", " + std::to_string(result) + ")");
  }
}

}  // namespace platform::trace
