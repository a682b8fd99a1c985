// The files an image drive has open and the share-mode claims (share_mode.h) each open holds.
//
// The image is locked for the whole run, so no other process has it open: share modes are
// decided among the opens of this process alone. Which file an open has is the volume's to
// know (FatVolume::place_of): an open follows its file as the file's entry moves, and one whose
// file lost its entry (removed, or replaced by another file) holds its claims on that old file
// only, never on whatever takes the entry next.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_types.h"
#include "platform/dos/share_mode.h"
#include "platform/image/fat_volume.h"

namespace platform {

using image::EntryPlace;

class ImageOpenFiles {
 public:
  using FileNumber = image::FileId;

  // kSharingViolation when an open of the file at `place` on `volume` holds a claim that rules
  // out one of those of `access` and `share`.
  DosError check(const image::FatVolume& volume, const EntryPlace& place, Access access,
                 Share share) const;
  void add(FileNumber file, Access access, Share share);
  void drop(FileNumber file);
  bool empty() const { return claims_.empty(); }
  std::vector<FileNumber> files() const;

 private:
  std::map<FileNumber, std::vector<ShareClaim>> claims_;
};

}  // namespace platform
