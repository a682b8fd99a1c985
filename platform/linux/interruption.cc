/*
 * Removes the registered temporary files when a signal ends the run. Ordinary code changes the
 * table only inside a SignalHold, so the handler finds an entry either complete or unused. The
 * table has an effect only after install_handlers(), and a slot given out by add_temporary() stays
 * taken until forget_temporary() frees it.
 */
#include "platform/linux/interruption.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace platform::interruption {

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// `directory_fd` and `name` count only while `used` is not 0.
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

extern "C" void remove_temporaries_and_end(int signal_number) {
  for (Temporary& temporary : temporaries) {
    if (temporary.used != 0) {
      ::unlinkat(temporary.directory_fd, temporary.name, 0);
    }
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);  // delivered, with the default action, as the handler returns
}

}  // namespace

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_end;
  // With all three signals blocked while the handler runs, a second one cannot start it again
  // halfway through.
  action.sa_mask = handled_signals();
  action.sa_flags = SA_RESTART;
  for (const int signal_number : kSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
      ::sigaction(signal_number, &action, nullptr);
    }
  }
}

SignalHold::SignalHold() {
  if (hold_depth++ == 0) {
    const sigset_t set = handled_signals();
    ::sigprocmask(SIG_BLOCK, &set, &mask_before_holds);
  }
}

// Puts the saved mask back rather than unblocking the three signals, so one that was blocked
// before the outermost hold stays blocked.
SignalHold::~SignalHold() {
  if (--hold_depth == 0) {
    ::sigprocmask(SIG_SETMASK, &mask_before_holds, nullptr);
  }
}

int add_temporary(int directory_fd, std::string_view name) {
  const SignalHold hold;
  // Leaves room for the closing NUL: a name of NAME_MAX bytes still fits.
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
  // A slot already free is left alone, since its old descriptor number may belong to another open
  // file by then.
  if (temporary.used != 0) {
    temporary.used = 0;
    ::close(temporary.directory_fd);
    temporary.directory_fd = -1;
  }
}

}  // namespace platform::interruption
