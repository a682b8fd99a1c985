/*
 * Claims the installed file with a single open on construction and gives it up once, in release()
 * or the destructor.
 */
#include "vermark/installed_file_hold.h"

#include "vermark/version_files.h"

namespace vermark {

InstalledFileHold::InstalledFileHold(platform::Dos& dos) : dos_(dos) {
  held_ = dos_.open(kInstalledVersionFile, platform::Access::kReadWrite,
                    platform::Share::kDenyWrite, handle_);
  if (!held_) {
    const platform::DosError error = dos_.last_error();
    missing_ = error == platform::kFileNotFound || error == platform::kPathNotFound;
  }
}

// After releasing a held file usable() is false, so the copy has to come first.
void InstalledFileHold::release() {
  if (held_) {
    dos_.close(handle_);  // only held, never written through
    held_ = false;
  }
}

}  // namespace vermark
