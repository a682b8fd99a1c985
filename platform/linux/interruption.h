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
// A signal the process was started with ignored (nohup, a background job) stays ignored.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::interruption {

// Temporaries a run may have pending at once; more are refused (add_temporary fails).
inline constexpr std::size_t kMaxTemporaries = 32;

// Installs the handler for the three signals; once per process is enough, more do no harm.
void install_handlers();

// Blocks the three signals for its lifetime; one that arrives meanwhile is handled after. Holds
// nest (one thread): only the outermost changes the signal mask.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

// Registers the entry `name` of the directory open as `directory_fd`, which the table owns
// from here on (it is closed when forgotten). The slot, or -1 when the table is full or the
// name too long (the descriptor is then closed).
int add_temporary(int directory_fd, std::string_view name);
// The temporary is in place or removed: the slot is freed and its descriptor closed.
void forget_temporary(int slot);

}  // namespace platform::interruption
