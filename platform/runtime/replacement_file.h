// Replacing a file safely: the new content goes to a temporary file beside the target, is made
// durable, and then takes the target's place in one rename, keeping the target's host name,
// owner, group, mode and extended attributes. Until keep() succeeds the target is untouched; a
// crash at any point leaves the old or the new file, never a mix. The temporary file is held
// denying others reading and writing from its creation until it is in place, so that no other
// process reads or cuts it halfway. (Where the host cannot give the new file the target's
// identity, Dos::replace writes the content over the target in place instead.)
//
// Errors: last_error() is why begin(), keep() or discard() failed. When keep() fails, it is the
// first step that failed (the commit or the replacement), not a failure of the clean-up after
// it. A temporary file that cannot be removed is reported: discard() fails, and left_behind()
// names it.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/dos.h"

namespace platform {

class ReplacementFile {
 public:
  explicit ReplacementFile(Dos& dos) : dos_(dos) {}
  ~ReplacementFile();  // discards what was not kept
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Makes the temporary file in the directory of `target`.
  bool begin(std::string_view target);
  FileHandle handle() const { return handle_; }
  // Commits the temporary file, puts it in the target's place and then closes it; the new file
  // has the DOS attributes `attributes` says (the target's, or the archive bit a created file
  // has). Without a temporary file (before begin(), after keep() or discard()) it fails with
  // kInvalidHandle.
  bool keep(ReplacedAttributes attributes);
  // Closes and removes the temporary file; true when there is none left.
  bool discard();

  DosError last_error() const { return last_error_; }
  // The DOS path of a temporary file that could not be removed, "" when there is none.
  const std::string& left_behind() const { return left_behind_; }

 private:
  bool fail(DosError error);

  Dos& dos_;
  std::string target_;
  std::string temporary_;
  FileHandle handle_ = -1;  // the temporary file while it is open
  bool temporary_exists_ = false;
  DosError last_error_ = kNoError;
  std::string left_behind_;
};

}  // namespace platform
