/*
 * Overwrites one file with another by way of a replacement. Both files are opened first, blocks
 * then go from the master to the handle that begin_replacement gave, and the outcome picks
 * keep_replacement or discard_replacement. Each early return closes what was opened, and the
 * caller learns only true or false.
 */
#include "cvnsync/copy_master_file.h"

#include <array>
#include <cstdint>

#include "cvnsync/master_file.h"

namespace cvnsync {

namespace os2 = platform::os2;

namespace {

bool open_existing(os2::Family& family, const char* path, os2::USHORT open_mode,
                   os2::HFILE& handle) {
  os2::USHORT action = 0;
  // With kOpenIfExists a missing file is a failure and is not created.
  return family.DosOpen(path, &handle, &action, 0, 0, os2::kOpenIfExists, open_mode, 0) == 0;
}

// Reads the master in blocks of at most 2,048 bytes until a read returns none.
bool copy_content(os2::Family& family, os2::HFILE master, os2::HFILE replacement) {
  std::array<std::uint8_t, kCopyBufferSize> buffer{};
  for (;;) {
    os2::USHORT bytes_read = 0;
    if (family.DosRead(master, buffer.data(), kCopyBufferSize, &bytes_read) != 0) {
      return false;
    }
    // A 5,000-byte master arrives as 2,048, 2,048 and 904 bytes, then 0.
    if (bytes_read == 0) {
      return true;
    }
    os2::USHORT bytes_written = 0;
    // A full disk can return 0 with a short count, so both are checked.
    if (family.DosWrite(replacement, buffer.data(), bytes_read, &bytes_written) != 0 ||
        bytes_written != bytes_read) {
      return false;
    }
  }
}

}  // namespace

bool copy_master_file(os2::Family& family, const char* target) {
  os2::HFILE master = 0;
  if (!open_existing(family, kMasterFile, os2::kAccessReadOnly | os2::kShareDenyWrite, master)) {
    return false;
  }
  os2::HFILE target_handle = 0;
  if (!open_existing(family, target, os2::kAccessReadWrite | os2::kShareDenyWrite, target_handle)) {
    family.DosClose(master);
    return false;
  }
  os2::HFILE replacement = 0;
  const bool begun = family.begin_replacement(target, &replacement) == 0;
  bool copied = begun && copy_content(family, master, replacement);
  // Closing handles that were only read from, or only held, cannot lose data.
  family.DosClose(master);
  // Keeping can fail too, and that becomes the result; without begun there is nothing to discard.
  if (copied) {
    copied = family.keep_replacement(replacement) == 0;
  } else if (begun) {
    family.discard_replacement(replacement);
  }
  family.DosClose(target_handle);
  return copied;
}

}  // namespace cvnsync
