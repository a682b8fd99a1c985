#include "tests/support/nbd_tools.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/support/image_tools.h"

namespace nbd_tests {

namespace {

using image_tests::run;
using image_tests::shell_quoted;

bool non_empty_file(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && status.st_size > 0;
}

bool qemu_img(const std::string& arguments) {
  int status = 0;
  run("qemu-img " + arguments, &status);
  return status == 0;
}

}  // namespace

bool have_qemu_tools() {
  return image_tests::have_tools({"qemu-img", "qemu-nbd"});
}

bool have_nbdkit() {
  return image_tests::have_tools({"nbdkit"});
}

Server::Server(const std::vector<std::string>& command, const std::string& socket,
               const std::string& pid_file)
    : socket_(socket) {
  unlink(socket.c_str());
  unlink(pid_file.c_str());
  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // A server starts within milliseconds; ten seconds is a server that will not.
  for (int attempt = 0; attempt < 2000 && pid_ > 0; ++attempt) {
    if (non_empty_file(pid_file)) {
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop(SIGKILL);
}

Server::~Server() {
  stop();
}

void Server::stop(int signal) {
  if (pid_ <= 0) {
    return;
  }
  kill(pid_, signal);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string Server::uri(const std::string& export_name) const {
  return "nbd+unix:///" + export_name + "?socket=" + socket_;
}

std::vector<std::string> nbdkit_command(const std::string& socket,
                                        const std::vector<std::string>& filters,
                                        const std::vector<std::string>& plugin) {
  std::vector<std::string> command{"nbdkit", "--foreground", "--exit-with-parent", "-U", socket,
                                   "-P", socket + ".pid"};
  for (const std::string& filter : filters) {
    command.push_back("--filter=" + filter);
  }
  command.insert(command.end(), plugin.begin(), plugin.end());
  return command;
}

bool convert_from_raw(const std::string& raw, const std::string& format, const std::string& disk,
                      const std::string& options) {
  const std::string with = options.empty() ? "" : " -o " + shell_quoted(options);
  return qemu_img("convert -f raw -O " + format + with + " " + shell_quoted(raw) + " " +
                  shell_quoted(disk));
}

bool convert_to_raw(const std::string& disk, const std::string& format, const std::string& raw) {
  return qemu_img("convert -f " + format + " -O raw " + shell_quoted(disk) + " " +
                  shell_quoted(raw));
}

std::string qemu_img_check(const std::string& disk, const std::string& format) {
  if (format == "vpc") {
    return std::string();  // qemu-img has no check for VHD
  }
  int status = 0;
  const std::string output =
      run("qemu-img check -f " + format + " " + shell_quoted(disk), &status);
  return status == 0 ? std::string() : "qemu-img check: " + output;
}

std::vector<pid_t> qemu_nbd_serving(const std::string& path) {
  const std::string output = run("pgrep -f -- " + shell_quoted("[q]emu-nbd.* " + path));
  std::vector<pid_t> pids;
  std::istringstream lines(output);
  pid_t pid = 0;
  while (lines >> pid) {
    pids.push_back(pid);
  }
  return pids;
}

}  // namespace nbd_tests

namespace nbd_tests {

bool wait_until_no_qemu_nbd_serves(const std::string& path, bool allow_exit) {
  for (int attempt = 0; attempt < (allow_exit ? 1000 : 1); ++attempt) {
    if (qemu_nbd_serving(path).empty()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace nbd_tests
