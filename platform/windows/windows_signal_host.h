// The signal host of interrupted runs on Windows, and the table of host temporaries it removes.
// Ctrl-C, Ctrl-Break and closing the console window (or logging off, shutting down) reach a
// console control handler (SetConsoleCtrlHandler), which Windows runs on a thread of its own;
// they are passed on as SIGINT, SIGBREAK and SIGTERM. Blocking them is a lock the handler
// takes before it acts. A run is ended as Windows ends a program on Ctrl-C: exit status
// STATUS_CONTROL_C_EXIT (0xC000013A), after the temporaries are removed.
//
// After a close event Windows ends the process once the handler returns, so the handler waits
// there (at most kCloseGrace) for a run that ends at its next safe point.
#pragma once

#include <cstddef>
#include <string>

#include "platform/process/signal_host.h"

namespace platform::interruption {

inline constexpr unsigned long kControlCExitStatus = 0xC000013A;
inline constexpr unsigned long kCloseGraceMilliseconds = 4000;  // Windows allows 5 s

// The process's signal host (one per process, as the console control handlers are).
SignalHost& windows_signal_host();

// Temporaries a run may have pending at once; more are refused (add_windows_temporary fails).
inline constexpr std::size_t kMaxWindowsTemporaries = 32;

// Registers the file at the full path `path`; the slot, or -1 when the table is full.
int add_windows_temporary(const std::wstring& path);
// The temporary is in place or removed: the slot is freed.
void forget_windows_temporary(int slot);

// Keeps the handler from removing temporaries for its lifetime: a rename that puts a temporary
// in place and forgets it is one step to the handler.
class WindowsTemporaryHold {
 public:
  WindowsTemporaryHold();
  ~WindowsTemporaryHold();
  WindowsTemporaryHold(const WindowsTemporaryHold&) = delete;
  WindowsTemporaryHold& operator=(const WindowsTemporaryHold&) = delete;
};

}  // namespace platform::interruption
