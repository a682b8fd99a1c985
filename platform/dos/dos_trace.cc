#include "platform/dos/dos_trace.h"

#include <string_view>

namespace platform {

void format(std::string& line, Access access) {
  line += access == Access::kRead ? "read" : access == Access::kWrite ? "write" : "read-write";
}

void format(std::string& line, Share share) {
  switch (share) {
    case Share::kCompatibility:
      line += "compatibility";
      break;
    case Share::kDenyReadWrite:
      line += "deny-read-write";
      break;
    case Share::kDenyWrite:
      line += "deny-write";
      break;
    case Share::kDenyRead:
      line += "deny-read";
      break;
    case Share::kDenyNone:
      line += "deny-none";
      break;
  }
}

void format(std::string& line, SeekOrigin origin) {
  line += origin == SeekOrigin::kStart     ? "from start"
          : origin == SeekOrigin::kCurrent ? "from current"
                                           : "from end";
}

void format(std::string& line, SearchScope scope) {
  line += scope == SearchScope::kAllEntries ? "all entries" : "directories only";
}

void format(std::string& line, const SearchRecord& record) {
  trace::format(line, std::string_view(record.name));
  line += ' ';
  trace::format(line, record.attribute);
}

}  // namespace platform

namespace platform::trace {

namespace {

const char* dos_error_name(unsigned error) {
  switch (error) {
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    case 6:
      return "invalid handle";
    case 12:
      return "invalid access";
    case 15:
      return "invalid drive";
    case 17:
      return "not same device";
    case 18:
      return "no more files";
    case 19:
      return "write protect";
    case 21:
      return "drive not ready";
    case 29:
      return "write fault";
    case 30:
      return "read fault";
    case 31:
      return "general failure";
    case 32:
      return "sharing violation";
    case 80:
      return "file exists";
    case 87:
      return "invalid parameter";
    case 110:
      return "open failed";
    case 111:
      return "buffer overflow";
    default:
      return "unknown error";
  }
}

}  // namespace

std::string dos_error_text(unsigned error) {
  return std::to_string(error) + " " + dos_error_name(error);
}

DosCall::~DosCall() {
  if (traced()) {
    finish(!detail::failed, last_error_, dos_error_text(last_error_));
  }
}

}  // namespace platform::trace
