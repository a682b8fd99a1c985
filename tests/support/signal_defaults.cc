#include "tests/support/signal_defaults.h"

#include <signal.h>

namespace test_support {

void use_default_signal_actions(std::initializer_list<int> signal_numbers) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : signal_numbers) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    sigaddset(&set, signal_number);
  }
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void use_default_interruption_actions() {
  use_default_signal_actions({SIGINT, SIGTERM, SIGHUP});
}

}  // namespace test_support
