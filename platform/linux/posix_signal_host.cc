#include "platform/linux/posix_signal_host.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/process/interruption.h"

namespace platform::interruption {

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

struct Temporary {
  volatile sig_atomic_t used = 0;
  int directory_fd = -1;
  char name[NAME_MAX + 1] = {};
};

// Read by the handler; written only with the signals blocked.
std::array<Temporary, kMaxTemporaries> temporaries;

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kSignals) {
    sigaddset(&set, signal_number);
  }
  return set;
}

void remove_host_temporaries() {
  for (Temporary& temporary : temporaries) {
    if (temporary.used != 0) {
      ::unlinkat(temporary.directory_fd, temporary.name, 0);
    }
  }
}

class PosixSignalHost final : public SignalHost {
 public:
  // Without SA_RESTART, so that a read waiting at a question returns when a signal is only
  // recorded; a handler that ends the run at once never returns to the call it interrupted.
  void install(Handler handler) override {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handled_signals();
    action.sa_flags = 0;
    for (const int signal_number : kSignals) {
      struct sigaction previous {};
      if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
        ::sigaction(signal_number, &action, nullptr);
      }
    }
  }

  void block() override {
    const sigset_t set = handled_signals();
    ::sigprocmask(SIG_BLOCK, &set, &mask_before_block_);
  }

  void unblock() override { ::sigprocmask(SIG_SETMASK, &mask_before_block_, nullptr); }

  // The signals are let through only inside ppoll, so that one recorded just before the wait
  // cannot leave the run blocked.
  void wait_for_input(int fd) override {
    const sigset_t handled = handled_signals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &handled, &before);
    pollfd input{fd, POLLIN, 0};
    int ready = 0;
    do {
      at_safe_point();
      ready = ::ppoll(&input, 1, nullptr, &before);
    } while (ready < 0 && errno == EINTR);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
  }

  // Raised again with the default action and let through, also where the signal is blocked (in
  // the handler itself, or in a hold around a safe point): the run ends here.
  void end_by(int signal_number) override {
    remove_host_temporaries();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  }

 private:
  sigset_t mask_before_block_{};
};

}  // namespace

SignalHost& posix_signal_host() {
  static PosixSignalHost* const host =
      new PosixSignalHost;  // never destroyed: a handler may run at exit
  return *host;
}

int add_temporary(int directory_fd, std::string_view name) {
  const SignalHold hold;
  if (name.size() < sizeof Temporary::name) {
    for (std::size_t slot = 0; slot < temporaries.size(); ++slot) {
      Temporary& temporary = temporaries[slot];
      if (temporary.used == 0) {
        temporary.directory_fd = directory_fd;
        std::memcpy(temporary.name, name.data(), name.size());
        temporary.name[name.size()] = '\0';
        temporary.used = 1;
        return static_cast<int>(slot);
      }
    }
  }
  ::close(directory_fd);
  return -1;
}

void forget_temporary(int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= temporaries.size()) {
    return;
  }
  const SignalHold hold;
  Temporary& temporary = temporaries[static_cast<std::size_t>(slot)];
  if (temporary.used != 0) {
    temporary.used = 0;
    ::close(temporary.directory_fd);
    temporary.directory_fd = -1;
  }
}

}  // namespace platform::interruption
