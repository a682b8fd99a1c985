#include "platform/image/fat_file.h"

#include <algorithm>

namespace platform::image {

FatFile::FatFile(const EntryPlace& place, std::uint32_t size, std::uint32_t first,
                 const ChainWalk& own)
    : place_(place),
      size_(size),
      first_(own.count == 0 ? 0 : first),  // a chain no byte needs is not kept
      linked_count_(own.count),
      linked_last_(own.last) {}

std::optional<EntryPlace> FatFile::place() const {
  return entry_ ? std::optional(place_) : std::nullopt;
}

FatResult FatFile::cluster_at(ClusterChain& chain, std::uint32_t index, std::uint32_t& cluster) {
  cluster = 0;
  if (tail_count_ > 0 && index >= linked_count_) {
    const std::uint32_t in_tail = index - linked_count_;
    if (in_tail + 1 == tail_count_) {
      cluster = tail_last_;  // appending: the common case
      return FatResult::done();
    }
    return in_tail >= tail_count_ ? FatResult::done()
                                  : chain.seek(tail_first_, in_tail, tail_cursor_, cluster);
  }
  return first_ == 0 ? FatResult::done() : chain.seek(first_, index, cursor_, cluster);
}

FatResult FatFile::reserve(ClusterChain& chain, FatTable& fat, std::uint32_t clusters,
                           VolumeFault& fault) {
  const std::uint32_t before_last = tail_last_;
  const std::uint32_t before_count = tail_count_;
  while (linked_count_ + tail_count_ < clusters) {
    std::uint32_t added = 0;
    if (FatResult appended = chain.append(tail_last_, added); !appended) {
      const std::uint32_t added_here = tail_count_ - before_count;
      if (before_count == 0 && tail_first_ != 0) {
        fault.note_device_history(chain.free_clusters(tail_first_, added_here));
      } else if (tail_last_ != before_last) {
        std::uint32_t first_new = 0;
        fault.note_device_history(chain.next(before_last, first_new));
        fault.note_device_history(fat.set(before_last, fat.end_of_chain()));
        fault.note_device_history(chain.free_clusters(first_new, added_here));
      }
      restore_tail(before_last, before_count);
      return appended;
    }
    if (tail_count_ == 0) {
      tail_first_ = added;
    }
    tail_last_ = added;
    ++tail_count_;
  }
  return FatResult::done();
}

void FatFile::restore_tail(std::uint32_t last, std::uint32_t count) {
  tail_last_ = last;
  tail_count_ = count;
  tail_cursor_ = {};
  tail_first_ = count == 0 ? 0 : tail_first_;
}

void FatFile::tail_linked() {
  if (linked_count_ == 0) {
    first_ = tail_first_;  // the entry write that follows reaches it
    entry_dirty_ = true;
  }
  linked_count_ += tail_count_;
  linked_last_ = tail_last_;
  tail_first_ = tail_last_ = tail_count_ = 0;
  tail_cursor_ = {};
}

void FatFile::wrote_to(std::uint32_t end) {
  size_ = std::max(size_, end);
  entry_dirty_ = true;
  written_ = true;
}

void FatFile::cut_to(std::uint32_t size, std::uint32_t keep, std::uint32_t last_kept) {
  size_ = size;
  first_ = keep == 0 ? 0 : first_;
  linked_count_ = keep;
  linked_last_ = last_kept;
  cursor_ = {};
}

}  // namespace platform::image
