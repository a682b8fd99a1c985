#include "tests/support/dialog.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tests/support/child_process.h"

namespace test_support {

namespace {

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return;  // the program closed its input
    }
    written += static_cast<std::size_t>(put);
  }
}

}  // namespace

RunResult run_dialog(const std::string& program, const RunOptions& options,
                     const Responder& respond, const std::string& question_end) {
  return run_dialog(
      program, options, [&respond](const std::string& output, pid_t) { return respond(output); },
      question_end);
}

RunResult run_dialog(const std::string& program, const RunOptions& options,
                     const ProcessResponder& respond, const std::string& question_end) {
  ChildProcess child = start_child(program, options, true);
  RunResult result;
  std::size_t answered_at = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? child.output : -1, POLLIN, 0},
                     {err_open ? child.error : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, 100);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      break;
    }
    if (ready > 0 && out_open && fds[0].revents != 0) {
      out_open = drain_pipe(child.output, result.out);
    }
    if (ready > 0 && err_open && fds[1].revents != 0) {
      err_open = drain_pipe(child.error, result.err);
    }
    if (child.input >= 0 && result.out.size() != answered_at &&
        ends_with(result.out, question_end)) {
      answered_at = result.out.size();
      const std::optional<std::string> answer = respond(result.out, child.pid);
      if (answer.has_value()) {
        write_all(child.input, *answer);
      } else {
        ::close(child.input);
        child.input = -1;
      }
    }
  }
  finish_child(child, result);
  return result;
}

}  // namespace test_support
