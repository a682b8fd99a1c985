// Where the sector cache keeps each cached sector: sector number to slot, in a table of fixed
// size made once, so that loading a sector or dropping one allocates nothing. Open addressing
// with linear probing, at most half full; a removed sector's place is filled by shifting back
// the sectors probed past it, so no marker of a removal is left to lengthen later searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::image {

class SectorIndex {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Room for `slots` sectors at once.
  explicit SectorIndex(std::size_t slots);

  // The slot of `sector`, kNone when it is not in the index.
  std::size_t find(std::uint64_t sector) const {
    for (std::size_t at = home(sector);; at = next(at)) {
      const Place& place = places_[at];
      if (place.slot == kEmpty) {
        return kNone;
      }
      if (place.sector == sector) {
        return place.slot;
      }
    }
  }
  bool contains(std::uint64_t sector) const { return find(sector) != kNone; }
  bool empty() const { return count_ == 0; }

  // `sector`, not in the index, is kept in `slot`.
  void insert(std::uint64_t sector, std::size_t slot);
  // `sector` is no longer cached (nothing happens when it was not).
  void erase(std::uint64_t sector);

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  struct Place {
    std::uint64_t sector = 0;
    std::uint32_t slot = kEmpty;
  };

  // Multiplicative hashing: the high bits of the product, so that neighbouring sectors (a
  // directory's, the FAT's) land far apart.
  std::size_t home(std::uint64_t sector) const {
    return static_cast<std::size_t>((sector * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  std::size_t next(std::size_t at) const { return (at + 1) & mask_; }

  std::vector<Place> places_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t count_ = 0;
};

}  // namespace platform::image
