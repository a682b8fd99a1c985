#include "platform/listing_cache.h"

#include <utility>
#include <vector>

namespace platform {

std::string ListingCache::key_of(int root, const std::string& host_path) {
  return std::to_string(root) + ':' + host_path;
}

ListingCache::Listed ListingCache::cached(int root, const std::string& host_path) {
  auto it = index_.find(key_of(root, host_path));
  if (it == index_.end()) {
    return {};
  }
  slots_.splice(slots_.begin(), slots_, it->second);
  return it->second->listed;
}

bool ListingCache::read(HostFs& fs, int root, const std::string& host_path, std::uint64_t visit,
                        Listed& out) {
  std::vector<HostEntry> entries;
  if (!fs.list_directory(root, host_path, entries)) {
    return false;
  }
  drop(root, host_path);
  out.listing = std::make_shared<const DirectoryListing>(std::move(entries));
  out.visit = visit;
  std::string key = key_of(root, host_path);
  slots_.push_front(Slot{key, out});
  index_[std::move(key)] = slots_.begin();
  if (slots_.size() > kCapacity) {
    index_.erase(slots_.back().key);
    slots_.pop_back();
  }
  return true;
}

void ListingCache::drop(int root, const std::string& host_path) {
  auto it = index_.find(key_of(root, host_path));
  if (it != index_.end()) {
    slots_.erase(it->second);
    index_.erase(it);
  }
}

}  // namespace platform
