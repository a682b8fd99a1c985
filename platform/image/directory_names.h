// The names that look-ups have met in the directories used last, so that looking up another
// name in one of them (a file that is not there, a sibling entered next) reads no slot again.
// What is known of a directory is the entries of its slots from the first up to a frontier,
// which a look-up that misses them moves on; it holds only as long as nothing is written: a
// look-up gives the count of the cache's writes, and any change since forgets every directory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/directory_slots.h"
#include "platform/image/directory_table.h"

namespace platform::image {

// The entries (not free slots, long names or labels) of one directory, as far as they are known.
class KnownNames {
 public:
  // Where a known entry is: its slot, and where the slot lies (so that it is read again without
  // the directory's chain being walked to it).
  struct Place {
    std::uint32_t slot = 0;
    SlotPlace at;
  };

  void add(const ShortName& name, const Place& place);
  // Where the entry named `wanted` (an upper-case name field) is, among those known; false when
  // it is none of them.
  bool place_of(const ShortName& wanted, Place& place) const;

  // The first slot not yet looked at; when `complete`, where the directory ends.
  std::uint32_t frontier = 0;
  bool complete = false;

 private:
  friend class DirectoryNames;
  // Laid out small: a directory may hold tens of thousands.
  struct Entry {
    std::uint64_t head = 0;  // the name's first 8 bytes as one number, compared before the rest
    std::uint64_t sector = 0;
    std::uint32_t slot = 0;
    std::uint16_t offset = 0;  // within the sector
    ShortName name;            // ASCII upper-cased
  };
  void forget() {
    entries_.clear();
    frontier = 0;
    complete = false;
  }
  std::vector<Entry> entries_;
};

class DirectoryNames {
 public:
  // What is known of `directory`; nothing of any directory once the cache has made other
  // writes than `writes`. A directory not among the recent ones replaces the one used longest ago.
  KnownNames& of(DirectoryId directory, std::uint64_t writes) {
    // Most look-ups come one after another in one directory: that case is decided in line.
    if (Recent& last = recent_[last_used_];
        writes == writes_ && last.used && last.directory == directory) {
      last.last_use = ++uses_;
      return last.names;
    }
    return of_another(directory, writes);
  }

 private:
  KnownNames& of_another(DirectoryId directory, std::uint64_t writes);

  static constexpr std::size_t kDirectories = 8;  // a walk's current directory and its parents
  struct Recent {
    DirectoryId directory = 0;
    bool used = false;
    std::uint64_t last_use = 0;
    KnownNames names;
  };
  std::array<Recent, kDirectories> recent_{};
  std::uint64_t writes_ = 0;
  std::uint64_t uses_ = 0;
  std::size_t last_used_ = 0;
};

}  // namespace platform::image
