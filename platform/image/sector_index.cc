#include "platform/image/sector_index.h"

namespace platform::image {

SectorIndex::SectorIndex(std::size_t slots) {
  unsigned bits = 1;
  while ((std::size_t{1} << bits) < 2 * slots) {
    ++bits;
  }
  places_.resize(std::size_t{1} << bits);
  mask_ = places_.size() - 1;
  shift_ = 64 - bits;
}

void SectorIndex::insert(std::uint64_t sector, std::size_t slot) {
  std::size_t at = home(sector);
  while (places_[at].slot != kEmpty) {
    at = next(at);
  }
  places_[at] = {sector, static_cast<std::uint32_t>(slot)};
  ++count_;
}

// The places after the emptied one, up to the next empty place, are those whose search could
// have passed it: each that did moves back into it, and its own place becomes the one to fill.
void SectorIndex::erase(std::uint64_t sector) {
  std::size_t hole = home(sector);
  while (places_[hole].slot != kEmpty && places_[hole].sector != sector) {
    hole = next(hole);
  }
  if (places_[hole].slot == kEmpty) {
    return;
  }
  for (std::size_t at = next(hole); places_[at].slot != kEmpty; at = next(at)) {
    const std::size_t from_home = (at - home(places_[at].sector)) & mask_;
    const std::size_t from_hole = (at - hole) & mask_;
    if (from_home >= from_hole) {
      places_[hole] = places_[at];
      hole = at;
    }
  }
  places_[hole].slot = kEmpty;
  --count_;
}

}  // namespace platform::image
