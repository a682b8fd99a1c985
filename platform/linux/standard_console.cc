#include "platform/linux/standard_console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/process/interruption.h"
#include "platform/linux/posix_retry.h"

namespace platform {

namespace {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

// The process's output not yet written; its destructor, run at exit, writes the rest.
class StandardOutput {
 public:
  ~StandardOutput() { flush(); }
  void append(std::string_view text) { pending_.append(text); }
  void flush() {
    std::size_t done = 0;
    while (done < pending_.size()) {
      const ssize_t written = retry_on_eintr(
          [&] { return ::write(kStandardOutput, pending_.data() + done, pending_.size() - done); },
          interruption::at_safe_point);
      if (written <= 0) {
        // A run's messages have nowhere else to go; the answers to --help and --version ask.
        failure_errno_ = written < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<std::size_t>(written);
    }
    pending_.clear();
  }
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

// The output's owner is made first, so that it outlives a console that is itself static.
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
  if (input_ended_) {
    return -1;
  }
  unsigned char byte = 0;
  // A signal while the run waits for an answer ends it here, when it is not ended at once.
  interruption::wait_for_input(kStandardInput);
  if (retry_on_eintr([&] { return ::read(kStandardInput, &byte, 1); },
                     interruption::at_safe_point) == 1) {
    return byte;
  }
  input_ended_ = true;
  return -1;
}

}  // namespace platform
