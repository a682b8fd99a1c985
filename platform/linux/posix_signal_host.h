// The POSIX signal host of interrupted runs, and the table of host temporaries its handler
// removes: each an open descriptor of its directory and its name there, so that removing one
// is a single async-signal-safe unlinkat.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/process/signal_host.h"

namespace platform::interruption {

// The process's signal host (one per process, as the signal dispositions are).
SignalHost& posix_signal_host();

// Temporaries a run may have pending at once; more are refused (add_temporary fails).
inline constexpr std::size_t kMaxTemporaries = 32;

// Registers the entry `name` of the directory open as `directory_fd`, which the table owns
// from here on (it is closed when forgotten). The slot, or -1 when the table is full or the
// name too long (the descriptor is then closed).
int add_temporary(int directory_fd, std::string_view name);
// The temporary is in place or removed: the slot is freed and its descriptor closed.
void forget_temporary(int slot);

}  // namespace platform::interruption
