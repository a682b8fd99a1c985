#include "platform/windows/standard_console.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/process/interruption.h"
#include "platform/windows/windows_error.h"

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
        // Nowhere to report it during a run: the messages are the program's only output.
        if (failure_errno_ == 0) {
          failure_errno_ = written == 0 ? EIO : windows::errno_of_last_error();
        }
        break;
      }
      done += written;
    }
    pending_.clear();
  }
  // The host's error of the first write that failed, 0 while none has.
  int failure_errno() const { return failure_errno_; }

 private:
  std::string pending_;
  int failure_errno_ = 0;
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

int StandardConsole::write_out_now() {
  standard_output().flush();
  return standard_output().failure_errno();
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
