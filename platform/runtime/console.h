// The console as the programs see it: messages out byte for byte, answers in one byte at a
// time. The process's own console (standard output and input) is process_console() of
// program_start.h; tests use a scripted one.
//
// Error rule: output cannot fail as the programs see it (text the console cannot write is
// dropped: the messages are the programs' only output, so there is nowhere to report it);
// read_byte returns -1 at the end of input, which is also how a failed read ends it. No call
// throws.
#pragma once

#include <string_view>

namespace platform {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;
  // The next byte of input (0..255), or -1 at the end of input. Output is flushed first.
  virtual int read_byte() = 0;
  virtual void flush() = 0;
};

}  // namespace platform
