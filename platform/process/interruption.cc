#include "platform/process/interruption.h"

#include <cstdlib>
#include <utility>

#include "platform/process/signal_host.h"

namespace platform::interruption {

namespace {

// Set once, before any handler runs; read by the handler.
SignalHost* host = nullptr;

// Holds in force, and the host the outermost one blocked the signals through.
int hold_depth = 0;
SignalHost* holding_host = nullptr;

// Set only with the signals blocked; read by the handler.
volatile std::sig_atomic_t deferring = 0;
std::function<void()> end_run_at_safe_point;
bool ending = false;

void on_signal(int signal_number) {
  if (deferring != 0 && detail::waiting_signal == 0) {
    detail::waiting_signal = signal_number;
    return;
  }
  host->end_by(signal_number);
}

}  // namespace

namespace detail {

volatile std::sig_atomic_t waiting_signal = 0;

void end_at_safe_point() {
  if (ending) {
    return;  // the drives' own clean-up passes safe points too
  }
  ending = true;
  if (end_run_at_safe_point) {
    end_run_at_safe_point();
  }
  host->end_by(waiting_signal);
  std::_Exit(128 + waiting_signal);  // not reached: the signal's default action ends the run
}

}  // namespace detail

void install_handlers(SignalHost& signal_host) {
  host = &signal_host;
  host->install(on_signal);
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
  if (deferring == 0 || host == nullptr) {
    return;
  }
  host->wait_for_input(fd);
}

SignalHold::SignalHold() {
  if (hold_depth++ == 0 && host != nullptr) {
    holding_host = host;
    holding_host->block();
  }
}

SignalHold::~SignalHold() {
  if (--hold_depth == 0 && holding_host != nullptr) {
    holding_host->unblock();
    holding_host = nullptr;
  }
}

}  // namespace platform::interruption
