// A host directory as DOS sees it: the visible entries (regular files and directories whose
// upper-cased name is a DOS name), sorted once by DOS name, with the names that invisible
// entries hold kept aside so that nothing is ever created over them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder/host_fs.h"

namespace platform {

struct ListedEntry {
  std::string dos_name;   // upper case
  std::string host_name;  // byte for byte
  HostKind kind = HostKind::kFile;
};

class DirectoryListing {
 public:
  // When two visible host entries fold to one DOS name, the one whose host name is all upper
  // case wins, else the first in byte order; the other is invisible.
  explicit DirectoryListing(std::vector<HostEntry> host_entries);

  // Ascending byte order of DOS names.
  const std::vector<ListedEntry>& entries() const { return entries_; }
  const ListedEntry* find(std::string_view dos_name) const;
  // Index of the first entry whose DOS name sorts after `dos_name`.
  std::size_t position_after(std::string_view dos_name) const;
  // Whether an entry DOS cannot see (a link, a device, a pipe) holds the name.
  bool held_by_invisible_entry(std::string_view dos_name) const;

 private:
  std::vector<ListedEntry> entries_;
  std::vector<std::string> invisible_names_;  // folded, sorted
};

}  // namespace platform
