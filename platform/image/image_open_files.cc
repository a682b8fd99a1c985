#include "platform/image/image_open_files.h"

namespace platform {

DosError ImageOpenFiles::check(const EntryPlace& place, Access access, Share share) const {
  const std::vector<ShareClaim> wanted = share_claims(access, share);
  for (const auto& [file, open] : opens_) {
    if (open.place != place) {
      continue;
    }
    for (const ShareClaim& claim : wanted) {
      for (const ShareClaim& held : open.claims) {
        if (held.mine == claim.conflicts) {
          return kSharingViolation;
        }
      }
    }
  }
  return kNoError;
}

void ImageOpenFiles::add(FileNumber file, const EntryPlace& place, Access access, Share share) {
  opens_[file] = Open{place, share_claims(access, share)};
}

void ImageOpenFiles::drop(FileNumber file) {
  opens_.erase(file);
}

std::optional<EntryPlace> ImageOpenFiles::place_of(FileNumber file) const {
  const auto open = opens_.find(file);
  return open == opens_.end() ? std::nullopt : open->second.place;
}

void ImageOpenFiles::entry_removed(const EntryPlace& place) {
  for (auto& [file, open] : opens_) {
    if (open.place == place) {
      open.place.reset();
    }
  }
}

void ImageOpenFiles::entry_moved(const EntryPlace& from, const EntryPlace& to) {
  if (from == to) {
    return;
  }
  entry_removed(to);
  for (auto& [file, open] : opens_) {
    if (open.place == from) {
      open.place = to;
    }
  }
}

}  // namespace platform
