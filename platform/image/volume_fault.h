// The volume's record of its latest failing call, taken from the result a part returned (or the
// volume's own check), and the device's history over the mount.
#pragma once

#include "platform/dos/dos_error.h"
#include "platform/image/fat_result.h"

namespace platform::image {

struct VolumeFault {
  DosError error = kNoError;
  // A read or write of the device failed during this mount: what reached the medium is not
  // known, so the volume is never marked clean again (see FatTable::settle).
  bool device_failed = false;

  // Records `code` and returns false, so a failing step reads `return fault.fail(...)`.
  bool fail(DosError code) {
    error = code;
    device_failed = device_failed || code == kReadFault || code == kWriteFault;
    return false;
  }
  // Records the reason of a failed `result`; returns whether it succeeded.
  bool record(const FatResult& result) {
    if (result.ok()) {
      return true;
    }
    return result.full() ? volume_full() : fail(result.error());
  }
  // A failure met while cleaning up after another one: the reason stays the first one's, the
  // device's history takes this one in.
  void note_device_history(const FatResult& result) {
    device_failed =
        device_failed ||
        (!result.full() && (result.error() == kReadFault || result.error() == kWriteFault));
  }
  // A full volume: write fault, though the device did nothing wrong.
  bool volume_full() {
    error = kWriteFault;
    return false;
  }
};

}  // namespace platform::image
