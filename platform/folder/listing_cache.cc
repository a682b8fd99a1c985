#include "platform/folder/listing_cache.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace platform {

namespace {

std::size_t hash_of(const std::string& host_path) {
  return std::hash<std::string>{}(host_path);
}

}  // namespace

ListingCache::Slot* ListingCache::find(int root, const std::string& host_path,
                                       std::size_t path_hash) {
  for (Slot& slot : slots_) {
    if (slot.path_hash == path_hash && slot.root == root && slot.host_path == host_path) {
      return &slot;
    }
  }
  return nullptr;
}

ListingCache::Listed ListingCache::cached(int root, const std::string& host_path) {
  Slot* slot = find(root, host_path, hash_of(host_path));
  if (slot == nullptr) {
    return {};
  }
  slot->last_used = ++uses_;
  return slot->listed;
}

bool ListingCache::read(HostFs& fs, int root, const std::string& host_path, std::uint64_t visit,
                        Listed& out) {
  std::vector<HostEntry> entries;
  if (!fs.list_directory(root, host_path, entries)) {
    return false;
  }
  out.listing = std::make_shared<const DirectoryListing>(std::move(entries));
  out.visit = visit;
  const std::size_t path_hash = hash_of(host_path);
  Slot* slot = find(root, host_path, path_hash);
  if (slot == nullptr && slots_.size() < kCapacity) {
    slot = &slots_.emplace_back();
  } else if (slot == nullptr) {
    // The least recently used one makes room.
    slot = &*std::min_element(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
      return a.last_used < b.last_used;
    });
  }
  slot->root = root;
  slot->path_hash = path_hash;
  slot->host_path = host_path;
  slot->listed = out;
  slot->last_used = ++uses_;
  return true;
}

void ListingCache::drop(int root, const std::string& host_path) {
  Slot* slot = find(root, host_path, hash_of(host_path));
  if (slot != nullptr) {
    if (slot != &slots_.back()) {
      *slot = std::move(slots_.back());
    }
    slots_.pop_back();
  }
}

}  // namespace platform
