// The drive model's part of the trace (platform/process/trace.h): the lines of Dos and OS/2
// family calls, whose failures are DOS error numbers, and the DOS types as arguments.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_types.h"
#include "platform/dos/search_record.h"
#include "platform/process/trace.h"

namespace platform {

// Beside the types, for TracedCall to find by argument-dependent lookup.
void format(std::string& line, Access access);
void format(std::string& line, Share share);
void format(std::string& line, SeekOrigin origin);
void format(std::string& line, SearchScope scope);
void format(std::string& line, const SearchRecord& record);

}  // namespace platform

namespace platform::trace {

// "2 file not found", "5 access denied", "87 invalid parameter", ...
std::string dos_error_text(unsigned error);

// A call of the Dos: it failed when Dos::fail was called since it began (and since any call
// it made began), and then `last_error` says why.
class DosCall : public TracedCall {
 public:
  template <typename... Arguments>
  explicit DosCall(const DosError& last_error, const char* name, const Arguments&... arguments)
      : last_error_(last_error) {
    if (!active()) {
      return;
    }
    if (begin(name)) {
      (argument(arguments), ...);
    }
    detail::failed = false;
  }
  ~DosCall();

 private:
  const DosError& last_error_;
};

// An OS/2 family call: its result code, a DOS error number, says how it ended.
class Os2Call : public TracedCall {
 public:
  template <typename... Arguments>
  explicit Os2Call(const char* name, const Arguments&... arguments) {
    if (active() && begin(name)) {
      (argument(arguments), ...);
    }
  }
  ~Os2Call() = default;

  std::uint16_t result(std::uint16_t code) {
    if (traced()) {
      finish(code == 0, code, dos_error_text(code));
    }
    return code;
  }
};

}  // namespace platform::trace
