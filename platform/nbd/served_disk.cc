#include "platform/nbd/served_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/nbd/backing_chain.h"
#include "platform/nbd/disk_format.h"
#include "platform/nbd/host_tool.h"
#include "platform/nbd/nbd_device.h"

namespace platform::nbd {

namespace {

constexpr const char* kInUse = "in use by another process";
constexpr const char* kQemuPackage = " (Debian package qemu-utils)";

// qemu locks bytes of an image it opens: one byte from 100 for each permission it holds and
// one from 200 for each it does not share. Any such lock of another process means a VM (or
// another qemu) has the disk open.
constexpr off_t kQemuLockStart = 100;
constexpr off_t kQemuLockLength = 200;

bool opens_for_writing(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || (status.st_mode & S_IWUSR) == 0) {
    return false;
  }
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    return false;
  }
  ::close(descriptor);
  return true;
}

bool locked_by_qemu(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    return false;
  }
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kQemuLockStart;
  lock.l_len = kQemuLockLength;
  const bool locked = fcntl(descriptor, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(descriptor);
  return locked;
}

// qemu-nbd ends when its client disconnects; a client killed before its connection is made
// would leave it waiting for one. setpriv (util-linux) makes the server get SIGTERM, on which
// it writes out what it holds and exits, when this process ends: the command line begins
// with it where it is installed.
std::vector<std::string> ended_with_this_process() {
  const std::optional<std::string> setpriv = find_on_path("setpriv");
  if (!setpriv) {
    return {};
  }
  return {*setpriv, "--pdeathsig", "TERM", "--"};
}

// qemu-nbd allocates a buffer for each request. glibc maps one of 128 KiB or more afresh and
// unmaps it when freed, so the kernel zero-fills and faults in every page of every request:
// most of the server's time in a long run of reads and writes. The server is told to keep such
// buffers in its heap for reuse (a user's own tunables stay, and are applied after these).
std::vector<std::string> with_reused_request_buffers() {
  const std::optional<std::string> env = find_on_path("env");
  if (!env) {
    return {};
  }
  std::string tunables = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864";
  if (const char* own = std::getenv("GLIBC_TUNABLES"); own != nullptr && *own != '\0') {
    tunables += std::string(":") + own;
  }
  return {*env, "GLIBC_TUNABLES=" + tunables};
}

// What qemu-nbd said when it did not serve the disk, as the problem.
std::string start_problem(const std::string& errors, const std::string& connection_problem) {
  if (errors.find("lock") != std::string::npos) {
    return kInUse;
  }
  const std::string line = first_line(errors);
  return line.empty() ? "qemu-nbd did not serve it (" + connection_problem + ")" : line;
}

Service serve_file(const std::string& path, const DiskFormat& format, ServedDisk& disk,
                   std::string& problem) {
  const std::optional<std::string> qemu_nbd = find_on_path("qemu-nbd");
  const std::optional<std::string> qemu_img = find_on_path("qemu-img");
  if (!qemu_nbd || !qemu_img) {
    problem = std::string("a ") + format.label + " disk, but " +
              (qemu_nbd ? "qemu-img" : "qemu-nbd") + " is not installed" + kQemuPackage;
    return Service::kFailed;
  }
  if (locked_by_qemu(path)) {
    problem = kInUse;
    return Service::kFailed;
  }
  problem = check_backing_chain(*qemu_img, path, format.qemu_name);
  if (!problem.empty()) {
    return Service::kFailed;
  }
  disk.write_protected = !opens_for_writing(path);
  std::vector<std::string> command = ended_with_this_process();
  const std::vector<std::string> tuned = with_reused_request_buffers();
  command.insert(command.end(), tuned.begin(), tuned.end());
  command.insert(command.end(), {*qemu_nbd, "--format", format.qemu_name, "--cache=writeback"});
  if (disk.write_protected) {
    command.push_back("--read-only");
  }
  command.push_back(path);
  const int errors = anonymous_file();
  std::unique_ptr<NbdDevice> device = NbdDevice::start_server(command, errors, problem);
  if (device == nullptr) {
    problem = start_problem(errors >= 0 ? text_of(errors) : std::string(), problem);
  } else if (device->read_only() && !disk.write_protected) {
    problem = std::string("qemu-nbd cannot write this ") + format.label + " disk";
    device.reset();
  } else if (!disk.write_protected) {
    device->write_out_early(path);
  }
  if (errors >= 0) {
    ::close(errors);
  }
  disk.device = std::move(device);
  return disk.device != nullptr ? Service::kServed : Service::kFailed;
}

Service serve_export(const std::string& uri, ServedDisk& disk, std::string& problem) {
  std::unique_ptr<NbdDevice> device = NbdDevice::connect_uri(uri, problem);
  if (device == nullptr) {
    return Service::kFailed;
  }
  disk.write_protected = device->read_only();
  disk.device = std::move(device);
  return Service::kServed;
}

}  // namespace

Service serve_disk(const std::string& value, ServedDisk& disk, std::string& problem) {
  if (names_nbd_export(value)) {
    return serve_export(value, disk, problem);
  }
  const std::optional<DiskFormat> format = disk_format_of_file(value);
  return format ? serve_file(value, *format, disk, problem) : Service::kNotServed;
}

}  // namespace platform::nbd
