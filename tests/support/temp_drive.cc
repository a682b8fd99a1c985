#include "tests/support/temp_drive.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDosAttributeName = "user.DOSATTRIB";

std::string temp_base() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TempDrive::TempDrive() {
  std::string pattern = temp_base() + "/drive-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp");
  }
  root_ = pattern;
}

TempDrive::~TempDrive() {
  std::error_code ignored;
  // Directories without permissions would stop the removal.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      ::chmod(it->path().c_str(), 0700);
    }
  }
  fs::remove_all(root_, ignored);
}

std::string TempDrive::host_path(std::string_view relative) const {
  return relative.empty() ? root_ : root_ + "/" + std::string(relative);
}

void TempDrive::write_file(std::string_view relative, std::string_view contents) const {
  const fs::path path = host_path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) {
    fail("write " + path.string());
  }
}

void TempDrive::make_directory(std::string_view relative) const {
  fs::create_directories(host_path(relative));
}

void TempDrive::make_symlink(std::string_view relative, std::string_view target) const {
  const fs::path path = host_path(relative);
  fs::create_directories(path.parent_path());
  if (::symlink(std::string(target).c_str(), path.c_str()) != 0) {
    fail("symlink " + path.string());
  }
}

void TempDrive::make_fifo(std::string_view relative) const {
  const fs::path path = host_path(relative);
  fs::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0644) != 0) {
    fail("mkfifo " + path.string());
  }
}

void TempDrive::remove(std::string_view relative) const {
  std::error_code ignored;
  fs::remove_all(host_path(relative), ignored);
}

void TempDrive::set_mode(std::string_view relative, unsigned mode) const {
  if (::chmod(host_path(relative).c_str(), static_cast<mode_t>(mode)) != 0) {
    fail("chmod " + host_path(relative));
  }
}

bool TempDrive::exists(std::string_view relative) const {
  struct stat info {};
  return ::lstat(host_path(relative).c_str(), &info) == 0;
}

std::optional<Bytes> TempDrive::read_file(std::string_view relative) const {
  std::ifstream in(host_path(relative), std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> TempDrive::list(std::string_view relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(host_path(relative))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool TempDrive::set_dos_attributes(std::string_view relative, std::uint8_t attributes) const {
  char value[8];
  std::snprintf(value, sizeof value, "0x%x", static_cast<unsigned>(attributes));
  return ::lsetxattr(host_path(relative).c_str(), kDosAttributeName, value, std::strlen(value),
                     0) == 0;
}

std::optional<std::string> TempDrive::dos_attribute_value(std::string_view relative) const {
  char value[64];
  const ssize_t length =
      ::lgetxattr(host_path(relative).c_str(), kDosAttributeName, value, sizeof value);
  if (length < 0) {
    return std::nullopt;
  }
  return std::string(value, static_cast<std::size_t>(length));
}

std::vector<std::pair<std::string, Bytes>> TempDrive::snapshot() const {
  std::vector<std::pair<std::string, Bytes>> files;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
      const std::string relative = fs::relative(it->path(), root_).string();
      files.emplace_back(relative, read_file(relative).value_or("<unreadable>"));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool user_xattrs_supported() {
  static const bool supported = [] {
    TempDrive probe;
    probe.write_file("PROBE", "");
    return probe.set_dos_attributes("PROBE", 0x20);
  }();
  return supported;
}

bool running_as_root() { return ::geteuid() == 0; }

namespace {

// Reads what is there; false once the pipe is closed.
bool drain(int fd, std::string& to) {
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    to.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  return got < 0 && errno == EINTR;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace

RunResult run_program(const std::string& program, const RunOptions& options) {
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
    const int input_fd =
        options.input.has_value() ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(input_fd, 0);
    ::dup2(out_pipe[1], 1);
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
  ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

  const std::string input = options.input.value_or("");
  std::size_t written = 0;
  int input_fd = in_pipe[1];
  RunResult result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    if (input_fd >= 0 && written == input.size()) {
      ::close(input_fd);
      input_fd = -1;
    }
    pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0},
                     {input_fd, POLLOUT, 0}};
    const int ready = ::poll(fds, 3, 100);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (ready <= 0) {
      continue;
    }
    if (input_fd >= 0 && fds[2].revents != 0) {
      const ssize_t put = ::write(input_fd, input.data() + written, input.size() - written);
      if (put > 0) {
        written += static_cast<std::size_t>(put);
      } else if (errno != EAGAIN && errno != EINTR) {
        written = input.size();  // the child closed its input
      }
    }
    if (out_open && fds[0].revents != 0) {
      out_open = drain(out_pipe[0], result.out);
    }
    if (err_open && fds[1].revents != 0) {
      err_open = drain(err_pipe[0], result.err);
    }
  }
  if (input_fd >= 0) {
    ::close(input_fd);
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string unvxplex_path() { return UNVXPLEX_PATH; }
std::string vermark_path() { return VERMARK_PATH; }
std::string cvnsync_path() { return CVNSYNC_PATH; }
std::string source_dir() { return SOURCE_DIR; }

void put_u16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  if (bytes.size() < offset + 2) {
    bytes.resize(offset + 2, '\0');
  }
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

std::uint16_t get_u16(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

Bytes padded(std::string_view text, std::size_t width, char pad) {
  Bytes out(text.substr(0, std::min(text.size(), width)));
  out.resize(width, pad);
  return out;
}

}  // namespace test_support
