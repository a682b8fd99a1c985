// Servers and tools for the tests of disks served over NBD: nbdkit and qemu-nbd started by
// the test on a private Unix socket and stopped by process id, and qemu-img to make, convert
// and check virtual machine disks. Tests that need them skip with a message when one is
// missing.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nbd_tests {

bool have_qemu_tools();  // qemu-img and qemu-nbd
bool have_nbdkit();
#define REQUIRE_QEMU_TOOLS()                                                              \
  do {                                                                                    \
    if (!::nbd_tests::have_qemu_tools() || !::image_tests::have_tools({"mkfs.fat", "mcopy"})) { \
      GTEST_SKIP() << "needs qemu-img and qemu-nbd (qemu-utils), dosfstools and mtools";  \
    }                                                                                     \
  } while (false)
#define REQUIRE_NBDKIT()                                                                  \
  do {                                                                                    \
    if (!::nbd_tests::have_nbdkit() || !::image_tests::have_tools({"mkfs.fat", "mcopy"})) { \
      GTEST_SKIP() << "needs nbdkit, dosfstools and mtools";                              \
    }                                                                                     \
  } while (false)

// A server process of the test's own, listening on `socket`; stopped (SIGTERM, then waited
// for) when it goes out of scope or by stop().
class Server {
 public:
  // Starts `command` (its first word looked up on PATH) and waits until it has written its
  // process id to `pid_file`, which both servers do once they listen.
  Server(const std::vector<std::string>& command, const std::string& socket,
         const std::string& pid_file);
  // nbdkit started by nbdkit_command(): its process id file is SOCKET.pid.
  Server(const std::vector<std::string>& command, const std::string& socket)
      : Server(command, socket, socket + ".pid") {}
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // nbd+unix:///EXPORT?socket=SOCKET
  std::string uri(const std::string& export_name = "") const;
  void stop(int signal = 15);

 private:
  pid_t pid_ = -1;
  std::string socket_;
};

// nbdkit in the foreground on `socket` (its process id in SOCKET.pid) with `filters` (each "--filter=NAME" is added) and then
// the plugin and its parameters: {"file", "PATH"}.
std::vector<std::string> nbdkit_command(const std::string& socket,
                                        const std::vector<std::string>& filters,
                                        const std::vector<std::string>& plugin);

// qemu-img convert of the raw image `raw` to `format` ("qcow2", "vmdk", "vdi", "vpc", "vhdx")
// at `disk`, and back; true when qemu-img succeeded.
// `options` go to qemu-img as its -o ("subformat=fixed").
bool convert_from_raw(const std::string& raw, const std::string& format, const std::string& disk,
                      const std::string& options = "");
bool convert_to_raw(const std::string& disk, const std::string& format, const std::string& raw);
// What qemu-img check finds on `disk`: empty when nothing, or when the format has no check.
std::string qemu_img_check(const std::string& disk, const std::string& format);

// The process ids of qemu-nbd processes whose command line names `path`.
std::vector<pid_t> qemu_nbd_serving(const std::string& path);
// Whether none serves `path`: at once, or with `allow_exit` once any still there has ended
// (within ten seconds).
bool wait_until_no_qemu_nbd_serves(const std::string& path, bool allow_exit);

}  // namespace nbd_tests
