// The console over the process's standard output and input on Windows: WriteFile and ReadFile
// on the standard handles, so the output is the exact bytes (no newline translation), and
// answers come from a console or a pipe alike. Output is held in one buffer for the whole
// process, written out before every read, by flush() and when the process ends.
#pragma once

#include <string_view>

#include "platform/runtime/console.h"

namespace platform {

class StandardConsole : public Console {
 public:
  StandardConsole();
  ~StandardConsole() override;  // flushes
  void write(std::string_view text) override;
  // The end of input is remembered. From a console, the carriage return that ends a typed line
  // before its line feed is left out, so an answer reads as it does from a pipe.
  int read_byte() override;
  void flush() override;
  // Flushes; 0 when everything written so far reached standard output, else the host's error.
  int write_out_now();

 private:
  bool input_ended_ = false;
};

}  // namespace platform
