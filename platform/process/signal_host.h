// What an interrupted run needs of the operating system (interruption.h decides the rest): the
// handler for the three signals, blocking them, waiting for input with them let through, and
// ending the process by one of them after the host's own temporaries are removed.
//
// Error rule: no call fails as the caller sees it; what the operating system refuses (a
// handler it will not install, a mask it will not change) is left as it was, since the run
// is better off going on than stopping for it. No call throws.
#pragma once

namespace platform::interruption {

class SignalHost {
 public:
  using Handler = void (*)(int signal_number);

  virtual ~SignalHost() = default;

  // Routes SIGINT, SIGTERM and SIGHUP to `handler`, without restarting the call a signal
  // interrupts; a signal the process was started with ignored stays ignored.
  virtual void install(Handler handler) = 0;
  // Blocks the three signals; unblock() restores the mask that block() found.
  virtual void block() = 0;
  virtual void unblock() = 0;
  // Returns once `fd` has something to read (or its end, or an error), passing at_safe_point()
  // before each wait, with the signals let through only inside the wait.
  virtual void wait_for_input(int fd) = 0;
  // Async-signal-safe: removes the host's temporaries, restores the signal's default action
  // and raises it, letting it through also where it is blocked.
  virtual void end_by(int signal_number) = 0;
};

}  // namespace platform::interruption
