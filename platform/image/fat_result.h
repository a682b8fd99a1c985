// What one step of a FAT part ended with: done, or the DOS error it failed with. A full volume
// fails with write fault like a device that failed, and is told apart by full().
#pragma once

#include "platform/dos/dos_error.h"

namespace platform::image {

class [[nodiscard]] FatResult {
 public:
  static FatResult done() { return FatResult(kNoError, false); }
  static FatResult failed(DosError error) { return FatResult(error, false); }
  static FatResult volume_full() { return FatResult(kWriteFault, true); }

  bool ok() const { return error_ == kNoError; }
  explicit operator bool() const { return ok(); }
  DosError error() const { return error_; }
  bool full() const { return full_; }

 private:
  FatResult(DosError error, bool full) : error_(error), full_(full) {}

  DosError error_;
  bool full_;
};

}  // namespace platform::image
