// Interrupted runs. SIGINT, SIGTERM and SIGHUP end a run with the signal's default action (the
// shell sees 128 + the signal's number), after every temporary file the run has made and not
// yet put in place is removed; so a file being replaced is old or completely new, and no
// temporary stays behind.
//
// The handler is async-signal-safe: it walks a fixed table of temporaries, each an open
// descriptor of its directory and its name there, unlinks each, restores the default action
// and raises the signal again. Registering and forgetting a temporary, and every step that
// must not be cut in two (making a temporary and registering it; renaming it into place and
// forgetting it), run with the three signals blocked (SignalHold), so the handler never
// removes a name that is already the target or a file another run has made since.
//
// A temporary inside a disk image is an entry that only the volume's own code may remove, and
// that code is not async-signal-safe. Once a run has such drives (defer_to_safe_points), the
// handler only records the signal; the run ends at the next safe point, a moment when no drive
// is in the middle of a change: the entry of every Dos and OS/2 service call, a console read or
// write that the signal interrupted (the handler is installed without SA_RESTART, so a read
// waiting for an answer returns), and the end of the run. There the drives remove their
// temporaries and settle their media, the host temporaries are removed, and the signal is
// raised again with its default action. The programs make a service call at least every block
// they read or write, so the wait is short; a second signal during it ends the run at once,
// as a run on folders alone would end, so that a run stuck on a device can still be stopped.
//
// A signal the process was started with ignored (nohup, a background job) stays ignored.
//
// What is decided here (record the signal or end the run, where the safe points are) is the
// same on every host; what the operating system does (handlers, signal masks, waiting for input,
// removing the host's temporaries) is a SignalHost (signal_host.h).
#pragma once

#include <csignal>
#include <functional>

namespace platform::interruption {

class SignalHost;

// Installs the handler for the three signals through `host`, which lives as long as the
// process; once per process is enough, more do no harm. Until then a SignalHold changes nothing.
void install_handlers(SignalHost& host);

// From here on a signal ends the run at a safe point, after `end_run` has removed the drives'
// own temporaries.
void defer_to_safe_points(std::function<void()> end_run);
// The drives are closed: from here on a signal ends the run at once again, and one recorded
// meanwhile ends it now.
void end_deferring();
// Returns once `fd` has something to read (or its end, or an error); a signal meanwhile ends
// the run. Waiting with the signals let through only inside the wait, so that a signal
// recorded just before it cannot leave the run blocked. Nothing to do while signals end the
// run at once.
void wait_for_input(int fd);

namespace detail {
extern volatile std::sig_atomic_t waiting_signal;
void end_at_safe_point();
}  // namespace detail

// A safe point: a recorded signal ends the run here. Costs a test of one flag.
inline void at_safe_point() {
  if (detail::waiting_signal != 0) {
    detail::end_at_safe_point();
  }
}

// Blocks the three signals for its lifetime; one that arrives meanwhile is handled after. Holds
// nest (one thread): only the outermost changes the signal mask.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

}  // namespace platform::interruption
