#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/support/signal_defaults.h"

namespace test_support {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

void close_if_open(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

ChildProcess start_child(const std::string& program, const RunOptions& options, bool input_pipe) {
  int out_pipe[2];
  int err_pipe[2];
  int in_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> env_storage{"PATH=/usr/bin:/bin"};
  for (const auto& [name, value] : options.environment) {
    env_storage.push_back(name + "=" + value);
  }
  std::vector<char*> argv = pointers(argv_storage);
  std::vector<char*> envp = pointers(env_storage);

  const pid_t pid = ::fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    // The program starts with the default actions a terminal gives it, whatever the test's.
    use_default_interruption_actions();
    const int input_fd = input_pipe ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(input_fd, 0);
    const int output_fd =
        options.output_file.empty() ? out_pipe[1] : ::open(options.output_file.c_str(), O_WRONLY);
    ::dup2(output_fd, 1);
    ::dup2(err_pipe[1], 2);
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  ::signal(SIGPIPE, SIG_IGN);
  ChildProcess child{pid, in_pipe[1], out_pipe[0], err_pipe[0]};
  if (!input_pipe) {
    close_if_open(child.input);
  }
  return child;
}

bool drain_pipe(int fd, std::string& to) {
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    to.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  return got < 0 && errno == EINTR;
}

void finish_child(ChildProcess& child, RunResult& result) {
  close_if_open(child.input);
  close_if_open(child.output);
  close_if_open(child.error);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

}  // namespace test_support
