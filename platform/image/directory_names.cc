#include "platform/image/directory_names.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/ascii.h"

namespace platform::image {

namespace {

// The name field's first 8 bytes as one number: a look-up that misses every known name (a file
// that is not there) mostly compares these alone.
// Only ever compared with another head, so the host's byte order does not matter: one load.
std::uint64_t head_of(const ShortName& name) {
  std::uint64_t head = 0;
  std::memcpy(&head, name.data(), sizeof head);
  return head;
}

// The 3 bytes after the head.
bool same_tail(const ShortName& a, const ShortName& b) {
  return a[8] == b[8] && a[9] == b[9] && a[10] == b[10];
}

}  // namespace

void KnownNames::add(const ShortName& name, const Place& place) {
  Entry entry{0, place.at.sector, place.slot, static_cast<std::uint16_t>(place.at.offset), name};
  for (std::uint8_t& byte : entry.name) {
    byte = ascii_upper(byte);
  }
  entry.head = head_of(entry.name);
  entries_.push_back(entry);
}

bool KnownNames::place_of(const ShortName& wanted, Place& place) const {
  const std::uint64_t head = head_of(wanted);
  for (const Entry& entry : entries_) {
    if (entry.head == head && same_tail(entry.name, wanted)) {
      place = {entry.slot, {entry.sector, entry.offset}};
      return true;
    }
  }
  return false;
}

KnownNames& DirectoryNames::of_another(DirectoryId directory, std::uint64_t writes) {
  if (writes != writes_) {
    writes_ = writes;
    for (Recent& recent : recent_) {
      recent.used = false;
      recent.names.forget();
    }
  }
  ++uses_;
  for (std::size_t i = 0; i < recent_.size(); ++i) {
    if (recent_[i].used && recent_[i].directory == directory) {
      recent_[i].last_use = uses_;
      last_used_ = i;
      return recent_[i].names;
    }
  }
  Recent& replaced =
      *std::min_element(recent_.begin(), recent_.end(), [](const Recent& a, const Recent& b) {
        return a.used != b.used ? !a.used : a.last_use < b.last_use;
      });
  last_used_ = static_cast<std::size_t>(&replaced - recent_.data());
  replaced.directory = directory;
  replaced.used = true;
  replaced.last_use = uses_;
  replaced.names.forget();
  return replaced.names;
}

}  // namespace platform::image
