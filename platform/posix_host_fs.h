// The real HostFs over POSIX: every path is opened beneath its drive root with openat2
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), so no link is ever followed and nothing outside a
// root is reached. Writes are buffered per handle; descriptors are close-on-exec; calls are
// retried on EINTR.
#pragma once

#include "platform/host_fs.h"

namespace platform {

class PosixHostFs : public HostFs {
 public:
  PosixHostFs();
  ~PosixHostFs() override;
  // (overrides as in HostFs)
};

}  // namespace platform
