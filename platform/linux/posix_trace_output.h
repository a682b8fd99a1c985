// The trace's output on a POSIX host: a descriptor opened with O_APPEND, or standard error.
#pragma once

#include "platform/process/trace_output.h"

namespace platform::trace {

class PosixTraceOutput final : public TraceOutput {
 public:
  PosixTraceOutput() = default;
  ~PosixTraceOutput() override { close(); }
  PosixTraceOutput(const PosixTraceOutput&) = delete;
  PosixTraceOutput& operator=(const PosixTraceOutput&) = delete;

  int open(std::string_view name) override;
  int write(std::string_view text) override;
  void close() override;
  std::string error_name(int error_number) const override;

 private:
  int fd_ = -1;
};

}  // namespace platform::trace
