#include "platform/image/directory_names.h"

#include <algorithm>

#include "platform/dos/ascii.h"

namespace platform::image {

void KnownNames::add(const ShortName& name, std::uint32_t slot) {
  Entry entry{name, slot};
  for (std::uint8_t& byte : entry.name) {
    byte = ascii_upper(byte);
  }
  entries_.push_back(entry);
}

std::optional<std::uint32_t> KnownNames::slot_of(const ShortName& wanted) const {
  for (const Entry& entry : entries_) {
    if (entry.name == wanted) {
      return entry.slot;
    }
  }
  return std::nullopt;
}

KnownNames& DirectoryNames::of(DirectoryId directory, std::uint64_t writes) {
  if (writes != writes_) {
    writes_ = writes;
    for (Recent& recent : recent_) {
      recent.used = false;
      recent.names.forget();
    }
  }
  ++uses_;
  for (Recent& recent : recent_) {
    if (recent.used && recent.directory == directory) {
      recent.last_use = uses_;
      return recent.names;
    }
  }
  Recent& replaced = *std::min_element(
      recent_.begin(), recent_.end(), [](const Recent& a, const Recent& b) {
        return a.used != b.used ? !a.used : a.last_use < b.last_use;
      });
  replaced.directory = directory;
  replaced.used = true;
  replaced.last_use = uses_;
  replaced.names.forget();
  return replaced.names;
}

}  // namespace platform::image
