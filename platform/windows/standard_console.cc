#include "platform/windows/standard_console.h"

#include <windows.h>

#include <string>

#include "platform/process/interruption.h"

namespace platform {

namespace {

constexpr int kStandardInput = 0;

// The process's output not yet written; its destructor, run at exit, writes the rest.
class StandardOutput {
 public:
  ~StandardOutput() { flush(); }
  void append(std::string_view text) { pending_.append(text); }
  void flush() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    std::size_t done = 0;
    while (done < pending_.size()) {
      DWORD written = 0;
      if (!WriteFile(output, pending_.data() + done, static_cast<DWORD>(pending_.size() - done),
                     &written, nullptr) ||
          written == 0) {
        break;  // nowhere to report it: the messages are the program's only output
      }
      done += written;
    }
    pending_.clear();
  }

 private:
  std::string pending_;
};

StandardOutput& standard_output() {
  static StandardOutput output;
  return output;
}

}  // namespace

StandardConsole::StandardConsole() {
  standard_output();
}

StandardConsole::~StandardConsole() {
  flush();
}

void StandardConsole::write(std::string_view text) {
  standard_output().append(text);
}

void StandardConsole::flush() {
  standard_output().flush();
}

int StandardConsole::read_byte() {
  flush();
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const bool from_console = GetFileType(input) == FILE_TYPE_CHAR;
  while (!input_ended_) {
    interruption::wait_for_input(kStandardInput);
    unsigned char byte = 0;
    DWORD count = 0;
    if (!ReadFile(input, &byte, 1, &count, nullptr) || count != 1) {
      input_ended_ = true;
      break;
    }
    interruption::at_safe_point();
    if (!(from_console && byte == '\r')) {
      return byte;
    }
  }
  return -1;
}

}  // namespace platform
