// The private parts of FatVolume: a handle, a found entry, a piece of a file.
#pragma once

#include "platform/image/fat_volume.h"

namespace platform::image {

struct FatVolume::Handle {
  FatFile* file = nullptr;
  std::uint32_t position = 0;
  bool writable = false;
};

struct FatVolume::Found {
  DirectoryId directory = 0;
  std::uint32_t slot = 0;
  SlotPlace place;
  DirectoryEntry entry;
};

// A run of a file's bytes inside one cluster.
struct FatVolume::Piece {
  std::uint64_t position = 0;  // in the file
  std::uint32_t cluster = 0;
  std::uint32_t within = 0;  // offset in the cluster
  std::uint64_t sector = 0;
  std::uint32_t offset = 0;  // within the sector
  std::size_t count = 0;
  bool whole_sectors = false;
};

}  // namespace platform::image
