// The listings of the few directories used last, keyed by drive root and host path, so that a
// directory is read at most once per visit. Only the most recent few are kept: a walk over a
// whole drive holds the directories along its path, never the whole tree.
//
// Each listing carries the visit it was read in. Changes this process makes drop the listing of
// that directory; changes made by others are seen when the directory is read again: at the next
// search in it during a later visit, or when a look-up misses in a listing of an earlier visit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/folder/directory_listing.h"
#include "platform/folder/host_fs.h"

namespace platform {

class ListingCache {
 public:
  static constexpr std::size_t kCapacity = 48;

  struct Listed {
    std::shared_ptr<const DirectoryListing> listing;
    std::uint64_t visit = 0;
  };

  // The cached listing, or nullptr listing when there is none.
  Listed cached(int root, const std::string& host_path);
  // Reads the directory from the host and keeps its listing, stamped with `visit`.
  bool read(HostFs& fs, int root, const std::string& host_path, std::uint64_t visit, Listed& out);
  void drop(int root, const std::string& host_path);

 private:
  struct Slot {
    int root = -1;
    std::size_t path_hash = 0;  // the paths of a walk share long prefixes; this tells them apart
    std::string host_path;
    Listed listed;
    std::uint64_t last_used = 0;
  };
  Slot* find(int root, const std::string& host_path, std::size_t path_hash);

  std::vector<Slot> slots_;  // few, so searched one by one
  std::uint64_t uses_ = 0;
};

}  // namespace platform
