#include "platform/windows/windows_signal_host.h"

#include <windows.h>

#include <array>
#include <csignal>
#include <mutex>

#include "platform/process/interruption.h"

namespace platform::interruption {

namespace {

// Held by the main thread while the signals are blocked, and by the handler while it acts.
std::recursive_mutex signal_lock;
// Guards the temporaries; also held across a rename that puts one in place.
std::recursive_mutex temporaries_lock;
std::array<std::wstring, kMaxWindowsTemporaries> temporaries;
std::array<bool, kMaxWindowsTemporaries> in_use{};

SignalHost::Handler installed_handler = nullptr;
// Set by the handler, so that a wait for input sees a signal the run must end for.
HANDLE signal_event = nullptr;

void remove_temporaries() {
  const std::lock_guard<std::recursive_mutex> guard(temporaries_lock);
  for (std::size_t slot = 0; slot < temporaries.size(); ++slot) {
    if (in_use[slot]) {
      DeleteFileW(temporaries[slot].c_str());
      in_use[slot] = false;
    }
  }
}

int signal_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return SIGTERM;
    default:
      return 0;
  }
}

BOOL WINAPI on_control_event(DWORD event) {
  const int signal_number = signal_of(event);
  if (signal_number == 0 || installed_handler == nullptr) {
    return FALSE;
  }
  {
    const std::lock_guard<std::recursive_mutex> guard(signal_lock);
    installed_handler(signal_number);  // ends the run here unless it ends at a safe point
  }
  SetEvent(signal_event);
  if (signal_number == SIGTERM) {
    Sleep(kCloseGraceMilliseconds);
  }
  return TRUE;
}

// Whether the standard input has something to read, its end, or an error.
bool input_ready(HANDLE input, DWORD type) {
  if (type != FILE_TYPE_PIPE) {
    return true;  // a file always has; a console is waited for on its handle
  }
  DWORD available = 0;
  return !PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0;
}

class WindowsSignalHost final : public SignalHost {
 public:
  void install(Handler handler) override {
    installed_handler = handler;
    if (signal_event == nullptr) {
      signal_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      SetConsoleCtrlHandler(on_control_event, TRUE);
    }
  }
  void block() override { signal_lock.lock(); }
  void unblock() override { signal_lock.unlock(); }

  void wait_for_input(int fd) override {
    static_cast<void>(fd);  // the standard input is the only one a run waits for
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const DWORD type = GetFileType(input);
    constexpr DWORD kPipePollMilliseconds = 20;
    for (;;) {
      at_safe_point();
      if (type == FILE_TYPE_CHAR) {
        const std::array<HANDLE, 2> handles{input, signal_event};
        const DWORD woken = WaitForMultipleObjects(2, handles.data(), FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) {
          return;
        }
        continue;
      }
      if (input_ready(input, type)) {
        return;
      }
      WaitForSingleObject(signal_event, kPipePollMilliseconds);
    }
  }

  void end_by(int signal_number) override {
    static_cast<void>(signal_number);
    remove_temporaries();
    TerminateProcess(GetCurrentProcess(), kControlCExitStatus);
  }
};

}  // namespace

SignalHost& windows_signal_host() {
  static WindowsSignalHost host;
  return host;
}

int add_windows_temporary(const std::wstring& path) {
  const std::lock_guard<std::recursive_mutex> guard(temporaries_lock);
  for (std::size_t slot = 0; slot < temporaries.size(); ++slot) {
    if (!in_use[slot]) {
      temporaries[slot] = path;
      in_use[slot] = true;
      return static_cast<int>(slot);
    }
  }
  return -1;
}

void forget_windows_temporary(int slot) {
  const std::lock_guard<std::recursive_mutex> guard(temporaries_lock);
  if (slot >= 0 && static_cast<std::size_t>(slot) < in_use.size()) {
    in_use[static_cast<std::size_t>(slot)] = false;
  }
}

WindowsTemporaryHold::WindowsTemporaryHold() {
  temporaries_lock.lock();
}

WindowsTemporaryHold::~WindowsTemporaryHold() {
  temporaries_lock.unlock();
}

}  // namespace platform::interruption
