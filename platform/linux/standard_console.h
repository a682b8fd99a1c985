// The console over the process's standard output and input. Output is held in one buffer for
// the whole process, owned by a static object that writes it out when the process ends, so
// that a program that ends through exit() (rather than by returning from main) keeps its last
// messages; it is also written out before every read and by flush().
#pragma once

#include <string_view>

#include "platform/runtime/console.h"

namespace platform {

class StandardConsole : public Console {
 public:
  StandardConsole();
  ~StandardConsole() override;  // flushes
  void write(std::string_view text) override;
  // The end of input is remembered: after Ctrl-D on a terminal a later read would wait again.
  int read_byte() override;
  void flush() override;
  // Flushes; 0 when everything written so far reached standard output, else the host's error.
  int write_out_now();

 private:
  bool input_ended_ = false;
};

}  // namespace platform
