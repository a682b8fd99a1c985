// The files an image drive has open, each tied to the directory entry it was opened through,
// and the share-mode claims (share_mode.h) each open holds.
//
// The image is locked for the whole run, so no other process has it open: share modes are
// decided among the opens of this process alone. An open follows its file as the file's entry
// moves (a rename to another directory, a replacement that puts the file in the target's
// entry); an open whose file lost its entry (removed, or replaced by another file) holds its
// claims on that old file only, never on whatever takes the entry next.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_types.h"
#include "platform/dos/share_mode.h"
#include "platform/image/directory_table.h"

namespace platform {

// A directory entry by where it lies.
struct EntryPlace {
  image::DirectoryId directory = 0;
  std::uint32_t slot = 0;
  bool operator==(const EntryPlace&) const = default;
};

class ImageOpenFiles {
 public:
  using FileNumber = std::uint32_t;

  // kSharingViolation when an open of the file at `place` holds a claim that rules out one of
  // those of `access` and `share`.
  DosError check(const EntryPlace& place, Access access, Share share) const;
  void add(FileNumber file, const EntryPlace& place, Access access, Share share);
  void drop(FileNumber file);
  bool empty() const { return opens_.empty(); }
  // The entry `file` was opened through, unless its file lost it.
  std::optional<EntryPlace> place_of(FileNumber file) const;

  // The entry at `place` is gone: its opens keep their old file, which nothing can open again.
  void entry_removed(const EntryPlace& place);
  // The file at `from` now has the entry at `to`; the opens of the file `to` had lose it.
  void entry_moved(const EntryPlace& from, const EntryPlace& to);

 private:
  struct Open {
    std::optional<EntryPlace> place;  // none once the file lost its entry
    std::vector<ShareClaim> claims;
  };

  std::map<FileNumber, Open> opens_;
};

}  // namespace platform
