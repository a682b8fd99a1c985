// The trace's output on Windows: a file opened to append to (FILE_APPEND_DATA), or standard
// error. Host errors are named by their Windows names (windows_error.h).
#pragma once

#include <windows.h>

#include "platform/process/trace_output.h"

namespace platform::trace {

class WindowsTraceOutput final : public TraceOutput {
 public:
  WindowsTraceOutput() = default;
  ~WindowsTraceOutput() override { close(); }
  WindowsTraceOutput(const WindowsTraceOutput&) = delete;
  WindowsTraceOutput& operator=(const WindowsTraceOutput&) = delete;

  int open(std::string_view name) override;
  int write(std::string_view text) override;
  void close() override;
  std::string error_name(int error_number) const override;

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool owned_ = false;
};

}  // namespace platform::trace
