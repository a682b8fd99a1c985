// A temporary drive on a POSIX host: its directory, what only POSIX lays out (links, FIFOs,
// modes, user.DOSATTRIB), and running a built program through fork and exec.
#include "tests/support/temp_drive.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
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
#include <stdexcept>

#include "tests/support/child_process.h"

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

void TempDrive::set_mode(std::string_view relative, unsigned mode) const {
  if (::chmod(host_path(relative).c_str(), static_cast<mode_t>(mode)) != 0) {
    fail("chmod " + host_path(relative));
  }
}

bool TempDrive::exists(std::string_view relative) const {
  struct stat info {};
  return ::lstat(host_path(relative).c_str(), &info) == 0;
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

bool user_xattrs_supported() {
  static const bool supported = [] {
    TempDrive probe;
    probe.write_file("PROBE", "");
    return probe.set_dos_attributes("PROBE", 0x20);
  }();
  return supported;
}

std::string attributes_not_kept_reason() {
  return user_xattrs_supported() ? "" : "no user extended attributes here";
}

bool running_as_root() {
  return ::geteuid() == 0;
}

RunResult run_program(const std::string& program, const RunOptions& options) {
  ChildProcess child = start_child(program, options, options.input.has_value());
  if (child.input >= 0) {
    ::fcntl(child.input, F_SETFL, O_NONBLOCK);
  }
  const std::string input = options.input.value_or("");
  std::size_t written = 0;
  RunResult result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    if (child.input >= 0 && written == input.size()) {
      ::close(child.input);
      child.input = -1;
    }
    pollfd fds[3] = {{out_open ? child.output : -1, POLLIN, 0},
                     {err_open ? child.error : -1, POLLIN, 0},
                     {child.input, POLLOUT, 0}};
    const int ready = ::poll(fds, 3, 100);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      break;
    }
    if (ready <= 0) {
      continue;
    }
    if (child.input >= 0 && fds[2].revents != 0) {
      const ssize_t put = ::write(child.input, input.data() + written, input.size() - written);
      if (put > 0) {
        written += static_cast<std::size_t>(put);
      } else if (errno != EAGAIN && errno != EINTR) {
        written = input.size();  // the child closed its input
      }
    }
    if (out_open && fds[0].revents != 0) {
      out_open = drain_pipe(child.output, result.out);
    }
    if (err_open && fds[1].revents != 0) {
      err_open = drain_pipe(child.error, result.err);
    }
  }
  finish_child(child, result);
  return result;
}

}  // namespace test_support
