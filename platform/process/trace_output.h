// Where the trace's lines go: a file of the host, appended to, or standard error.
//
// Error rule: open and write return 0 on success, else the host's error number (errno); a
// failed write may have written part of the text.
#pragma once

#include <string>
#include <string_view>

namespace platform::trace {

class TraceOutput {
 public:
  virtual ~TraceOutput() = default;

  // Opens the file `name` to append to (created where missing); "-" is standard error.
  virtual int open(std::string_view name) = 0;
  // Writes all of `text`.
  virtual int write(std::string_view text) = 0;
  // Closes what open opened (never standard error).
  virtual void close() = 0;
  // "ENOENT", or the number when the host has no name for it.
  virtual std::string error_name(int error_number) const = 0;
};

}  // namespace platform::trace
