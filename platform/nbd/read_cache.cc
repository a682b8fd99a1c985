#include "platform/nbd/read_cache.h"

#include <algorithm>
#include <cstring>

namespace platform::nbd {

ReadCache::Window* ReadCache::window_at(std::uint64_t start) {
  for (Window& window : windows_) {
    if (!window.bytes.empty() && window.start == start) {
      window.last_use = ++uses_;
      return &window;
    }
  }
  Window& oldest = *std::min_element(windows_.begin(), windows_.end(),
                                     [](const Window& a, const Window& b) {
                                       return a.last_use < b.last_use;
                                     });
  const std::uint64_t length = std::min(kWindowBytes, disk_bytes_ - start);
  oldest.bytes.resize(static_cast<std::size_t>(length));
  if (!fetch_(start, oldest.bytes)) {
    oldest.bytes.clear();
    oldest.last_use = 0;
    return nullptr;
  }
  oldest.start = start;
  oldest.last_use = ++uses_;
  return &oldest;
}

bool ReadCache::read(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  if (bytes.size() > kWindowBytes || offset > disk_bytes_ || bytes.size() > disk_bytes_ - offset) {
    return fetch_(offset, bytes);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::uint64_t at = offset + done;
    const std::uint64_t start = at - at % kWindowBytes;
    const Window* window = window_at(start);
    if (window == nullptr) {
      return false;
    }
    const auto inside = static_cast<std::size_t>(at - start);
    const std::size_t count = std::min(bytes.size() - done, window->bytes.size() - inside);
    std::memcpy(bytes.data() + done, window->bytes.data() + inside, count);
    done += count;
  }
  return true;
}

void ReadCache::written(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint64_t end = offset + bytes.size();
  for (Window& window : windows_) {
    const std::uint64_t window_end = window.start + window.bytes.size();
    if (window.bytes.empty() || end <= window.start || offset >= window_end) {
      continue;
    }
    const std::uint64_t from = std::max(offset, window.start);
    const std::uint64_t to = std::min(end, window_end);
    std::memcpy(window.bytes.data() + (from - window.start), bytes.data() + (from - offset),
                static_cast<std::size_t>(to - from));
  }
}

}  // namespace platform::nbd
