#include "platform/linux/interruption.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// Holds in force; only the outermost one changes the signal mask.
int hold_depth = 0;
sigset_t mask_before_holds;

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kSignals) {
    sigaddset(&set, signal_number);
  }
  return set;
}

// Set only with the signals blocked; read by the handler.
volatile sig_atomic_t deferring = 0;
std::function<void()> end_run_at_safe_point;
bool ending = false;

void remove_host_temporaries() {
  for (Temporary& temporary : temporaries) {
    if (temporary.used != 0) {
      ::unlinkat(temporary.directory_fd, temporary.name, 0);
    }
  }
}

// Raised again with the default action and let through, also where the signal is blocked (in
// the handler itself, or in a hold around a safe point): the run ends here.
void end_by(int signal_number) {
  remove_host_temporaries();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

extern "C" void on_signal(int signal_number) {
  if (deferring != 0 && detail::waiting_signal == 0) {
    detail::waiting_signal = signal_number;
    return;
  }
  end_by(signal_number);
}

}  // namespace

namespace detail {

volatile sig_atomic_t waiting_signal = 0;

void end_at_safe_point() {
  if (ending) {
    return;  // the drives' own clean-up passes safe points too
  }
  ending = true;
  if (end_run_at_safe_point) {
    end_run_at_safe_point();
  }
  end_by(waiting_signal);
  std::_Exit(128 + waiting_signal);  // not reached: the signal's default action ends the run
}

}  // namespace detail

// Without SA_RESTART, so that a read waiting at a question returns when a signal is only
// recorded; a handler that ends the run at once never returns to the call it interrupted.
void install_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_mask = handled_signals();
  action.sa_flags = 0;
  for (const int signal_number : kSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
      ::sigaction(signal_number, &action, nullptr);
    }
  }
}

void defer_to_safe_points(std::function<void()> end_run) {
  const SignalHold hold;
  end_run_at_safe_point = std::move(end_run);
  deferring = 1;
}

void end_deferring() {
  {
    const SignalHold hold;
    deferring = 0;
    end_run_at_safe_point = nullptr;
  }
  at_safe_point();
}

void wait_for_input(int fd) {
  if (deferring == 0) {
    return;
  }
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

SignalHold::SignalHold() {
  if (hold_depth++ == 0) {
    const sigset_t set = handled_signals();
    ::sigprocmask(SIG_BLOCK, &set, &mask_before_holds);
  }
}

SignalHold::~SignalHold() {
  if (--hold_depth == 0) {
    ::sigprocmask(SIG_SETMASK, &mask_before_holds, nullptr);
  }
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
