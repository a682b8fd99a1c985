/*
 * Keeps directory listings in a list ordered by use, newest in front, with root and host path
 * together as the key. cached() answers from the list and moves the slot it found forward; read()
 * asks the file system again and puts the result in front. Past kCapacity the slot at the back,
 * the least recently used, goes.
 */
#include "platform/listing_cache.h"

#include <utility>
#include <vector>

namespace platform {

std::list<ListingCache::Slot>::iterator ListingCache::find(int root, const std::string& host_path) {
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (it->root == root && it->host_path == host_path) {
      return it;
    }
  }
  return slots_.end();
}

ListingCache::Listed ListingCache::cached(int root, const std::string& host_path) {
  auto it = find(root, host_path);
  if (it == slots_.end()) {
    return {};
  }
  slots_.splice(slots_.begin(), slots_, it);
  return slots_.front().listed;
}

bool ListingCache::read(HostFs& fs, int root, const std::string& host_path, std::uint64_t visit,
                        Listed& out) {
  std::vector<HostEntry> entries;
  if (!fs.list_directory(root, host_path, entries)) {
    return false;
  }
  // Removing the old slot before the push keeps one slot per key.
  drop(root, host_path);
  out.listing = std::make_shared<const DirectoryListing>(std::move(entries));
  out.visit = visit;
  slots_.push_front(Slot{root, host_path, out});
  if (slots_.size() > kCapacity) {
    slots_.pop_back();
  }
  return true;
}

void ListingCache::drop(int root, const std::string& host_path) {
  auto it = find(root, host_path);
  if (it != slots_.end()) {
    slots_.erase(it);
  }
}

}  // namespace platform
