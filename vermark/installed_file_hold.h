// The installed version file, held open for reading and writing while others are denied
// writing, from before its version is read until the new file is in place. A second vermark
// run meanwhile cannot open it and changes nothing; the version this run read is the one it
// replaces.
#pragma once

#include "platform/dos/dos.h"

namespace vermark {

class InstalledFileHold {
 public:
  explicit InstalledFileHold(platform::Dos& dos);
  ~InstalledFileHold() { release(); }
  InstalledFileHold(const InstalledFileHold&) = delete;
  InstalledFileHold& operator=(const InstalledFileHold&) = delete;

  // True when the file is held, or is not there (a new one may then be made). False when it
  // cannot be opened so: read-only, a directory, held by another process, or a host failure.
  bool usable() const { return held_ || missing_; }
  void release();

 private:
  platform::Dos& dos_;
  platform::FileHandle handle_ = -1;
  bool held_ = false;
  bool missing_ = false;
};

}  // namespace vermark
