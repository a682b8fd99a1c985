// Which drive values are NBD URIs: the same on every host, also where no NBD client is built.
#include <string>

#include "platform/nbd/served_disk.h"

namespace platform::nbd {

namespace {

constexpr const char* kUriSchemes[] = {"nbd://", "nbd+unix://", "nbds://", "nbds+unix://"};

}  // namespace

bool names_nbd_export(const std::string& value) {
  for (const char* scheme : kUriSchemes) {
    if (value.starts_with(scheme)) {
      return true;
    }
  }
  return false;
}

}  // namespace platform::nbd
