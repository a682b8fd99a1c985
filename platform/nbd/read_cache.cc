#include "platform/nbd/read_cache.h"

#include <algorithm>
#include <cstring>

namespace platform::nbd {

std::uint64_t ReadCache::window_length(std::uint64_t start) const {
  return std::min(kWindowBytes, disk_bytes_ - start);
}

ReadCache::Window* ReadCache::held(std::uint64_t start) {
  for (Window& window : windows_) {
    if (!window.bytes.empty() && window.start == start) {
      return &window;
    }
  }
  return nullptr;
}

void ReadCache::forget(Window& window) {
  window.bytes.clear();
  window.last_use = 0;
  window.read_ahead = false;
  window.stale = false;
}

bool ReadCache::arrived(Window& window) {
  if (!window.ticket) {
    return true;
  }
  const std::uint64_t ticket = *window.ticket;
  window.ticket.reset();
  if (disk_.finish_read(ticket) && !window.stale) {
    return true;
  }
  forget(window);
  return false;
}

ReadCache::Window* ReadCache::free_window(const Window* in_use) {
  Window* oldest = nullptr;
  for (Window& window : windows_) {
    if (&window != in_use && !window.ticket &&
        (oldest == nullptr || window.last_use < oldest->last_use)) {
      oldest = &window;
    }
  }
  return oldest;
}

ReadCache::Window& ReadCache::victim() {
  if (Window* window = free_window(nullptr)) {
    return *window;
  }
  // Every window is on its way: the one asked for first is waited for.
  Window& oldest = *std::min_element(windows_.begin(), windows_.end(),
                                     [](const Window& a, const Window& b) {
                                       return a.last_use < b.last_use;
                                     });
  arrived(oldest);
  return oldest;
}

std::size_t ReadCache::on_their_way() const {
  return static_cast<std::size_t>(std::count_if(
      windows_.begin(), windows_.end(), [](const Window& window) { return window.ticket.has_value(); }));
}

void ReadCache::read_ahead_from(std::uint64_t start, std::size_t windows, const Window* in_use) {
  std::size_t waiting = on_their_way();
  for (std::size_t index = 0; index < windows; ++index) {
    const std::uint64_t next = start + index * kWindowBytes;
    if (next >= disk_bytes_ || waiting >= kMostOnTheirWay) {
      return;
    }
    if (held(next) != nullptr) {
      continue;
    }
    Window* window = free_window(in_use);
    if (window == nullptr) {
      return;
    }
    forget(*window);
    window->bytes.resize(static_cast<std::size_t>(window_length(next)));
    window->ticket = disk_.start_read(next, window->bytes);
    if (!window->ticket) {
      forget(*window);
      return;
    }
    window->start = next;
    window->read_ahead = true;
    window->last_use = ++uses_;
    ++waiting;
  }
}

ReadCache::Window* ReadCache::window_at(std::uint64_t start) {
  if (Window* window = held(start); window != nullptr && arrived(*window)) {
    window->last_use = ++uses_;
    if (window->read_ahead) {
      window->read_ahead = false;
      read_ahead_from(start + kWindowBytes, kWindowsAhead, window);
    }
    return window;
  }
  const bool forward = start >= kWindowBytes && held(start - kWindowBytes) != nullptr;
  Window& window = victim();
  forget(window);
  window.bytes.resize(static_cast<std::size_t>(window_length(start)));
  if (!disk_.read(start, window.bytes)) {
    forget(window);
    return nullptr;
  }
  window.start = start;
  window.last_use = ++uses_;
  if (forward) {
    read_ahead_from(start + kWindowBytes, kWindowsAhead, &window);
  }
  return &window;
}

bool ReadCache::holds_all(std::uint64_t offset, std::size_t count) {
  for (std::uint64_t start = offset - offset % kWindowBytes; start < offset + count;
       start += kWindowBytes) {
    if (held(start) == nullptr) {
      return false;
    }
  }
  return true;
}

bool ReadCache::copy_out(std::uint64_t offset, std::span<std::uint8_t> bytes) {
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

bool ReadCache::read(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  if (offset > disk_bytes_ || bytes.size() > disk_bytes_ - offset) {
    return disk_.read(offset, bytes);
  }
  if (bytes.size() <= kWindowBytes) {
    return copy_out(offset, bytes);
  }
  // A large read is a file read in long runs: the run of the same length after it is read
  // ahead, from the window this one ends in.
  const bool done = holds_all(offset, bytes.size()) ? copy_out(offset, bytes)
                                                    : disk_.read(offset, bytes);
  const std::uint64_t end = offset + bytes.size();
  if (done && end < disk_bytes_) {
    const std::uint64_t next_end = std::min(disk_bytes_, end + bytes.size());
    const std::uint64_t first = end - end % kWindowBytes;
    read_ahead_from(first,
                    static_cast<std::size_t>((next_end - 1) / kWindowBytes - first / kWindowBytes + 1),
                    nullptr);
  }
  return done;
}

void ReadCache::written(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint64_t end = offset + bytes.size();
  for (Window& window : windows_) {
    const std::uint64_t window_end = window.start + window.bytes.size();
    if (window.bytes.empty() || end <= window.start || offset >= window_end) {
      continue;
    }
    if (window.ticket) {
      window.stale = true;
      continue;
    }
    const std::uint64_t from = std::max(offset, window.start);
    const std::uint64_t to = std::min(end, window_end);
    std::memcpy(window.bytes.data() + (from - window.start), bytes.data() + (from - offset),
                static_cast<std::size_t>(to - from));
  }
}

}  // namespace platform::nbd
