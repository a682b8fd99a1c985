#include "platform/image/image_open_files.h"

namespace platform {

DosError ImageOpenFiles::check(const image::FatVolume& volume, const EntryPlace& place,
                               Access access, Share share) const {
  const std::vector<ShareClaim> wanted = share_claims(access, share);
  for (const auto& [file, held_claims] : claims_) {
    if (volume.place_of(file) != place) {
      continue;
    }
    for (const ShareClaim& claim : wanted) {
      for (const ShareClaim& held : held_claims) {
        if (held.mine == claim.conflicts) {
          return kSharingViolation;
        }
      }
    }
  }
  return kNoError;
}

void ImageOpenFiles::add(FileNumber file, Access access, Share share) {
  claims_[file] = share_claims(access, share);
}

void ImageOpenFiles::drop(FileNumber file) {
  claims_.erase(file);
}

std::vector<ImageOpenFiles::FileNumber> ImageOpenFiles::files() const {
  std::vector<FileNumber> numbers;
  for (const auto& [file, held_claims] : claims_) {
    numbers.push_back(file);
  }
  return numbers;
}

}  // namespace platform
