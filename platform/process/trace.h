// The trace of a run (DOS_TRACE): one line per DOS or OS/2 service call the program makes, with
// its arguments in DOS form and its result: the values it returns, or the DOS error number and
// name, and the host's errno name where a failed host call caused it. The first line names the
// program, its arguments and the drives.
//
// A service entry point says so in one line, a TracedCall (DosCall or Os2Call) made first
// thing; it writes the call's line when it ends. Calls that a traced call makes on its own
// behalf (DosOpen asking for attributes, create_temporary trying names) are not lines of their
// own. A Dos call failed when a failure was recorded (note_failure) since the last traced call
// began; so a failure that a call recovers from, by a later call that succeeds, does not count.
// Each TracedCall's start is also a safe point for an interrupted run (interruption.h).
//
// Tracing only ever reads: when DOS_TRACE is unset nothing is formatted and a TracedCall costs
// a test of one flag. A trace that cannot be opened or written is reported once on standard
// error, and the run goes on untraced.
//
// This is the trace's line and sink; the drive model's calls and values (DosCall, Os2Call, the
// formatting of DOS types) are in platform/dos/dos_trace.h, the host's file in a TraceOutput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/process/interruption.h"

namespace platform::trace {

class TraceOutput;

namespace detail {
extern bool active;
extern int depth;
extern bool failed;
}  // namespace detail

// Starts the trace that `value` names (a file, appended to, or "-" for standard error) with
// its first line, written through `output`, which outlives the trace; `program` names the
// program in a report on standard error.
void start(TraceOutput& output, std::string_view value, std::string_view program,
           std::string_view first_line);
// Ends the trace (a program's ends with the process; tests end theirs).
void stop();
inline bool active() {
  return detail::active;
}

// A failure of the Dos call in progress (Dos::fail).
inline void note_failure() {
  detail::failed = true;
}
// The host errno behind the DOS error `mapped`, where the host call failed.
void note_host_error(int error_number, unsigned mapped);

// Argument wrappers: a drive number (0 = A) shown as its letter, a byte count, a value in hex.
struct Drive {
  int number;
};
struct Bytes {
  std::size_t count;
};
struct Hex {
  unsigned value;
};
// A value the call gives back, shown after " = " when it succeeds.
template <typename T>
struct Out {
  const T* value;
};
template <typename T>
Out<T> out(const T& value) {
  return Out<T>{&value};
}
// An OS/2 out-pointer, which may be null.
template <typename T>
Out<T> out_pointer(const T* value) {
  return Out<T>{value};
}

void format(std::string& line, std::string_view path);
inline void format(std::string& line, const char* path) {
  format(line, path == nullptr ? std::string_view("NULL") : std::string_view(path));
}
void format(std::string& line, Drive drive);
void format(std::string& line, Bytes bytes);
void format(std::string& line, Hex hex);
void format(std::string& line, std::uint8_t attributes);  // masks and attributes, in hex
void format(std::string& line, int number);
void format(std::string& line, std::uint16_t number);
void format(std::string& line, std::uint32_t number);
void format(std::string& line, std::int64_t number);
void format(std::string& line, std::size_t number);
// A type of a higher layer is formatted by a `format(std::string&, const Type&)` beside the
// type, which TracedCall finds by argument-dependent lookup (platform/dos/dos_trace.h).

// One traced call. The base formats the line; DosCall and Os2Call say how it ended.
class TracedCall {
 public:
  TracedCall(const TracedCall&) = delete;
  TracedCall& operator=(const TracedCall&) = delete;

 protected:
  TracedCall() { interruption::at_safe_point(); }
  ~TracedCall();

  // Counts the call and, for an outermost one, starts its line; false when it is not traced.
  bool begin(const char* name);
  template <typename Argument>
  void argument(const Argument& value) {
    separate();
    format(current_line(), value);
  }
  template <typename T>
  void argument(const Out<T>& value) {
    add_out([value](std::string& line) {
      if (value.value != nullptr) {
        format(line, *value.value);
      }
    });
  }
  // Ends the line: " = " and the out-values, or " failed: " and `error_text`, the text of the
  // error number `error`, with the host's error where the last one noted became `error`.
  void finish(bool succeeded, unsigned error, std::string_view error_text);
  bool traced() const { return traced_; }

 private:
  static std::string& current_line();
  static void separate();
  static void add_out(std::function<void(std::string&)> print);

  bool counted_ = false;
  bool traced_ = false;
};

// DosExit ends the process: its line is written at once.
void exit_call(std::uint16_t action, std::uint16_t result);

}  // namespace platform::trace
