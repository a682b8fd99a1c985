// What every kind of drive decides the same way, for a drive to call in its own terms: which
// entries may be changed, when a replacement is a rename, how a temporary gets its name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_types.h"
#include "platform/dos/temporary_name.h"

namespace platform::drive_policy {

// Whether an existing entry with `attributes` may be written, cut, removed or replaced, as far
// as the entry itself decides it: a directory or a read-only file may not.
inline DosError writable_entry(std::uint8_t attributes) {
  const bool refused =
      attribute::is_directory(attributes) || (attributes & attribute::kReadOnly) != 0;
  return refused ? kAccessDenied : kNoError;
}

// A replacement's first step. With no target there is nothing to keep, so the temporary is
// renamed (`rename()`); a temporary that is no file, or is the target itself, is refused;
// otherwise the drive's own replacement runs (`replace_existing()`).
template <typename Rename, typename ReplaceExisting>
DosError replace_or_rename(bool target_exists, bool temporary_is_file, bool same_entry,
                           Rename rename, ReplaceExisting replace_existing) {
  if (!target_exists) {
    return rename();
  }
  if (!temporary_is_file || same_entry) {
    return kAccessDenied;
  }
  return replace_existing();
}

// Makes a temporary under the next free name of `names`: `make_under(name)` makes the file
// under `name`, or answers kFileExists when the name is taken, and the next name is tried; any
// other answer ends the search. kAccessDenied when every try found its name taken.
template <typename MakeUnder>
DosError make_under_temporary_name(TemporaryNames& names, MakeUnder make_under) {
  for (int attempt = 0; attempt < TemporaryNames::kTries; ++attempt) {
    const DosError error = make_under(names.next());
    if (error != kFileExists) {
      return error;
    }
  }
  return kAccessDenied;
}

}  // namespace platform::drive_policy
