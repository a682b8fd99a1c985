// PosixHostFs (posix_host_fs.h): paths walked beneath a drive root, and the directory held
// open for queries.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/posix_host_fs.h"
#include "platform/linux/posix_host_fs_paths.h"
#include "platform/linux/posix_retry.h"

namespace platform {

namespace {

// openat2 reports EAGAIN when a rename raced with the look-up; it is tried again a few times.
constexpr int kOpenat2Attempts = 64;

}  // namespace

int PosixHostFs::open_beneath(int root, const std::string& path, int flags, unsigned mode) {
  if (root < 0 || static_cast<std::size_t>(root) >= roots_.size()) {
    fail(EBADF);
    return -1;
  }
  if (!is_relative_path(path)) {
    fail(EINVAL);
    return -1;
  }
  const int root_fd = roots_[static_cast<std::size_t>(root)].fd;
  flags |= O_CLOEXEC | O_NOFOLLOW;
  if (walk_ == PathWalk::kOpenat2 && !openat2_missing_) {
    const int fd = open_with_openat2(root_fd, path, flags, mode);
    if (fd >= 0 || last_errno_ != ENOSYS) {
      return fd;
    }
    openat2_missing_ = true;
  }
  return open_component_by_component(root_fd, path, flags, mode);
}

int PosixHostFs::open_with_openat2(int root_fd, const std::string& path, int flags, unsigned mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags));
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* name = path.empty() ? "." : path.c_str();
  long fd = -1;
  for (int attempt = 0; attempt < kOpenat2Attempts; ++attempt) {
    fd = retry_on_eintr([&] { return ::syscall(SYS_openat2, root_fd, name, &how, sizeof how); });
    if (fd >= 0 || errno != EAGAIN) {
      break;
    }
  }
  if (fd < 0) {
    fail_from_errno();
    return -1;
  }
  return static_cast<int>(fd);
}

int PosixHostFs::open_component_by_component(int root_fd, const std::string& path, int flags,
                                             unsigned mode) {
  if (path.empty()) {
    const int fd = retry_on_eintr([&] { return ::openat(root_fd, ".", flags, mode); });
    if (fd < 0) {
      fail_from_errno();
    }
    return fd;
  }
  int dir_fd = root_fd;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
    const bool last = slash == std::string::npos;
    const int component_flags = last ? flags : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = retry_on_eintr(
        [&] { return ::openat(dir_fd, name.c_str(), component_flags, last ? mode : 0u); });
    const int saved_errno = errno;
    if (dir_fd != root_fd) {
      ::close(dir_fd);
    }
    if (fd < 0) {
      fail(saved_errno);
      return -1;
    }
    if (last) {
      return fd;
    }
    dir_fd = fd;
    start = slash + 1;
  }
}

int PosixHostFs::open_parent(int root, const std::string& path, std::string& name) {
  const SplitPath split = split_last(path);
  if (!is_plain_component(split.name)) {
    fail(EINVAL);
    return -1;
  }
  name = split.name;
  return open_beneath(root, std::string(split.parent), O_RDONLY | O_DIRECTORY, 0);
}

int PosixHostFs::parent_for_query(int root, const std::string& path, std::size_t& name_start) {
  const SplitPath split = split_last(path);
  // A parent other than the root is checked when it is opened; a leading '/' is checked here.
  if (!is_plain_component(split.name) || path.front() == '/') {
    fail(EINVAL);
    return -1;
  }
  name_start = path.size() - split.name.size();
  return held_directory(root, split.parent);
}

int PosixHostFs::held_directory(int root, std::string_view path) {
  if (held_.fd >= 0 && held_.root == root && held_.path == path) {
    return held_.fd;
  }
  const std::string opened(path);
  const int fd = open_beneath(root, opened, O_RDONLY | O_DIRECTORY, 0);
  if (fd >= 0) {
    hold_directory(root, opened, fd);
  }
  return fd;
}

void PosixHostFs::hold_directory(int root, std::string_view path, int fd) {
  if (held_.fd >= 0) {
    ::close(held_.fd);
  }
  held_.root = root;
  held_.path = path;
  held_.fd = fd;
}

void PosixHostFs::release_held_directory_under(int root, const std::string& path) {
  if (held_.fd < 0 || held_.root != root) {
    return;
  }
  const bool below = path.empty() || held_.path == path ||
                     (held_.path.size() > path.size() && held_.path.starts_with(path) &&
                      held_.path[path.size()] == '/');
  if (below) {
    ::close(held_.fd);
    held_ = HeldDirectory{};
  }
}

}  // namespace platform
