// The FAT engine on damaged disk images: the partition table, the boot sector, the FAT, cluster
// chains and directories all come from the input.
//
// Input: one byte of options (bit 0: write-protected; bit 1: also change the volume), one byte
// naming the partition (DOS_PARTITION_X's number, 0 for the first), a 32-bit little-endian
// count of 512-byte units the disk claims (at least the input's, at most kMaxUnits; units past
// the input read as zeros), then the first bytes of the disk.
//
// Checked: every walk ends; every operation that fails reports a DOS error; nothing outside the
// volume's units is ever written; a change on a write-protected volume is refused with write
// protect; after a flush the volume mounts again; and a run never changes the bytes of a file it
// was not replacing or removing: every file read whole before the changes that can be read whole
// after them holds the same bytes (one whose chain shared clusters with a freed one may no longer
// open, as DOS would find it damaged too).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/image/block_device_range.h"
#include "platform/image/fat_volume.h"
#include "platform/image/partition_table.h"
#include "platform/image/volume_fault.h"
#include "testing/image/memory_block_device.h"

namespace {

using platform::image::DirectoryId;
using platform::image::EntryInfo;
using platform::image::FatVolume;
using platform::image::FileId;

constexpr std::size_t kHeader = 6;
constexpr std::uint64_t kMaxUnits = 1 << 17;  // a 64 MiB disk
constexpr int kMaxDepth = 6;
constexpr int kMaxEntries = 2000;
constexpr std::size_t kMaxBytesRead = 1 << 20;

void require_at(bool condition, int line) {
  if (!condition) {
    std::fprintf(stderr, "fat_image_fuzzer: the check at line %d failed\n", line);
    __builtin_trap();
  }
}
#define require(condition) require_at((condition), __LINE__)

// A failed operation must say why.
bool checked(FatVolume& volume, bool result) {
  require(result || volume.last_error() != platform::kNoError);
  return result;
}

using FilePlace = std::pair<DirectoryId, std::string>;

// A file's whole content, when it opens and reads to its end within `budget` bytes.
std::optional<std::vector<std::uint8_t>> whole_content(FatVolume& volume, const FilePlace& place,
                                                       std::size_t& budget) {
  FileId file = 0;
  if (!checked(volume, volume.open(place.first, place.second, false, file))) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> content;
  std::vector<std::uint8_t> buffer(4096);
  std::size_t done = 1;
  bool whole = false;
  while (budget > 0 && checked(volume, volume.read(file, buffer, done))) {
    if (done == 0) {
      whole = true;
      break;
    }
    budget -= std::min(budget, done);
    content.insert(content.end(), buffer.begin(), buffer.begin() + static_cast<long>(done));
  }
  checked(volume, volume.close(file));
  return whole ? std::optional(std::move(content)) : std::nullopt;
}

struct Walk {
  FatVolume& volume;
  int entries = 0;
  std::size_t budget = kMaxBytesRead;
  std::vector<FilePlace> files;
  std::map<FilePlace, std::vector<std::uint8_t>> contents;

  void read_file(DirectoryId directory, const std::string& name) {
    const FilePlace place{directory, name};
    if (auto content = whole_content(volume, place, budget); content) {
      contents.emplace(place, std::move(*content));
    }
  }

  void directory(DirectoryId id, int depth) {
    std::uint32_t cursor = 0;
    EntryInfo entry;
    while (entries < kMaxEntries && volume.next_entry(id, cursor, entry)) {
      ++entries;
      if (entry.name == "." || entry.name == "..") {
        continue;
      }
      if ((entry.attributes & 0x10) == 0) {
        files.emplace_back(id, entry.name);
        read_file(id, entry.name);
      } else if (depth < kMaxDepth) {
        directory(entry.directory, depth + 1);
      }
    }
    require(entries == kMaxEntries || volume.last_error() != platform::kNoError);
  }
};

// The names change() may give new content or remove: a damaged volume can show one entry in
// two directories, so a name is left out wherever it lies.
std::vector<std::string> changed_names(const std::vector<FilePlace>& files) {
  std::vector<std::string> names{"~RF00001.TMP"};
  if (!files.empty()) {
    names.push_back(files.front().second);
  }
  if (files.size() > 2) {
    names.push_back(files[1].second);
  }
  return names;
}

void change(FatVolume& volume, const std::vector<FilePlace>& files,
            std::span<const std::uint8_t> data) {
  const DirectoryId root = platform::image::kRootDirectory;
  const bool protect = volume.write_protected();
  FileId file = 0;
  const auto refused_if_protected = [&](bool result) {
    require(!protect || (!result && volume.last_error() == platform::kWriteProtect));
    checked(volume, result);
    return result;
  };
  if (refused_if_protected(volume.create(root, "~RF00001.TMP", 0, file))) {
    checked(volume, volume.write(file, data));
    checked(volume, volume.seek(file, static_cast<std::uint32_t>(data.size() / 2)));
    checked(volume, volume.write(file, data.first(std::min<std::size_t>(data.size(), 700))));
    checked(volume, volume.close(file));
  }
  if (!files.empty()) {
    const auto& [directory, name] = files.front();
    refused_if_protected(volume.rename(root, "~RF00001.TMP", directory, name));
    const auto& [last_directory, last_name] = files.back();
    refused_if_protected(volume.set_attributes(last_directory, last_name, 0x21));
    if (files.size() > 2) {
      refused_if_protected(volume.remove(files[1].first, files[1].second));
    }
  }
  checked(volume, volume.flush());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) {
    return 0;
  }
  const bool write_protected = (data[0] & 1) != 0;
  const bool changes = (data[0] & 2) != 0;
  const unsigned partition = data[1] % 8;
  const std::uint64_t claimed = static_cast<std::uint64_t>(data[2]) |
                                (std::uint64_t{data[3]} << 8) | (std::uint64_t{data[4]} << 16) |
                                (std::uint64_t{data[5]} << 24);
  std::vector<std::uint8_t> image(data + kHeader, data + size);
  const std::uint64_t input_units = (image.size() + 511) / 512;
  const std::uint64_t units = std::clamp<std::uint64_t>(claimed, input_units, kMaxUnits);
  image.resize(input_units * 512);
  const std::vector<std::uint8_t> original = image;
  test_doubles::MemoryBlockDevice disk(image, 512, units);

  platform::image::VolumeExtent extent;
  std::string problem;
  if (!platform::image::locate_volume(disk, partition, extent, problem)) {
    require(!problem.empty());
    return 0;
  }
  require(extent.first + extent.count <= units);
  platform::image::BlockDeviceRange range(disk, extent.first, extent.count);
  std::vector<FilePlace> files;
  std::map<FilePlace, std::vector<std::uint8_t>> contents;
  {
    auto volume = FatVolume::mount(range, write_protected, {}, problem);
    if (volume == nullptr) {
      require(!problem.empty());
      return 0;
    }
    Walk walk{*volume, 0, kMaxBytesRead, {}, {}};
    walk.directory(platform::image::kRootDirectory, 0);
    if (changes) {
      change(*volume, walk.files, std::span(data, size));
    }
    files = std::move(walk.files);
    contents = std::move(walk.contents);
  }
  // Nothing outside the volume was written.
  const auto& bytes = disk.bytes();
  const std::uint64_t begin = extent.first * 512;
  const std::uint64_t end = (extent.first + extent.count) * 512;
  for (std::uint64_t at = 0; at < bytes.size(); ++at) {
    require((at >= begin && at < end) || bytes[at] == original[at]);
  }
  for (const auto& [unit, sector] : disk.sparse()) {
    require(unit >= extent.first && unit < extent.first + extent.count);
  }
  if (write_protected) {
    require(bytes == original && disk.sparse().empty());
  }
  if (changes && !write_protected) {
    auto again = FatVolume::mount(range, false, {}, problem);
    require(again != nullptr);
    const std::vector<std::string> changed = changed_names(files);
    std::size_t budget = kMaxBytesRead;
    for (const auto& [place, before] : contents) {
      if (std::find(changed.begin(), changed.end(), place.second) != changed.end()) {
        continue;
      }
      const auto after = whole_content(*again, place, budget);
      require(!after || *after == before);
    }
  }
  return 0;
}
