#include "platform/folder/directory_listing.h"

#include <algorithm>
#include <optional>

#include "platform/dos/dos_name.h"

namespace platform {

namespace {

bool all_upper(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Whether `a` takes the DOS name from `b` when both fold to it.
bool wins_tie(const std::string& a, const std::string& b) {
  const bool a_upper = all_upper(a);
  if (a_upper != all_upper(b)) {
    return a_upper;
  }
  return a < b;
}

}  // namespace

DirectoryListing::DirectoryListing(std::vector<HostEntry> host_entries) {
  entries_.reserve(host_entries.size());
  for (HostEntry& host : host_entries) {
    std::optional<std::string> name = dos_name_of(host.name);
    if (!name) {
      continue;
    }
    if (host.kind == HostKind::kOther) {
      invisible_names_.push_back(std::move(*name));
      continue;
    }
    entries_.push_back(ListedEntry{std::move(*name), std::move(host.name), host.kind});
  }
  std::sort(entries_.begin(), entries_.end(), [](const ListedEntry& a, const ListedEntry& b) {
    if (a.dos_name != b.dos_name) {
      return a.dos_name < b.dos_name;
    }
    return wins_tie(a.host_name, b.host_name);
  });
  // The first of each run of equal DOS names is the winner; the others are invisible.
  auto last = std::unique(
      entries_.begin(), entries_.end(),
      [](const ListedEntry& a, const ListedEntry& b) { return a.dos_name == b.dos_name; });
  entries_.erase(last, entries_.end());
  std::sort(invisible_names_.begin(), invisible_names_.end());
}

const ListedEntry* DirectoryListing::find(std::string_view dos_name) const {
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), dos_name,
      [](const ListedEntry& entry, std::string_view name) { return entry.dos_name < name; });
  return it != entries_.end() && it->dos_name == dos_name ? &*it : nullptr;
}

std::size_t DirectoryListing::position_after(std::string_view dos_name) const {
  auto it = std::upper_bound(
      entries_.begin(), entries_.end(), dos_name,
      [](std::string_view name, const ListedEntry& entry) { return name < entry.dos_name; });
  return static_cast<std::size_t>(it - entries_.begin());
}

bool DirectoryListing::held_by_invisible_entry(std::string_view dos_name) const {
  return std::binary_search(invisible_names_.begin(), invisible_names_.end(), dos_name);
}

}  // namespace platform
