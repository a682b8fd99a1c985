// One open file of a FAT volume, shared by all its handles: where its entry lies, the chain its
// bytes are in, and how far they go.
//
// A file follows its entry: a rename moves it with the entry, a replacement puts it in the
// target's entry. A file whose entry is removed or replaced by another file has no entry any
// more; it keeps its clusters until its last handle closes, and nothing can open it again.
//
// Its chain has two parts: the linked clusters, as many of the entry's chain as its size
// covers (a chain that runs on past them, lost clusters or damage reaching into another file's,
// is never the file's), and the tail, clusters allocated for writes since the last commit,
// chained to each other but not yet reached from the entry: a crash leaves them lost, never
// reachable with content not yet written.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/image/cluster_chain.h"
#include "platform/image/directory_table.h"
#include "platform/image/volume_fault.h"

namespace platform::image {

// A directory entry by where it lies.
struct EntryPlace {
  DirectoryId directory = 0;
  std::uint32_t slot = 0;
  bool operator==(const EntryPlace&) const = default;
};

class FatFile {
 public:
  // The file of the entry at `place` holding `size` bytes in `own`, the clusters of the chain
  // from `first` that its size covers.
  FatFile(const EntryPlace& place, std::uint32_t size, std::uint32_t first, const ChainWalk& own);

  std::optional<EntryPlace> place() const;
  bool has_entry_at(const EntryPlace& place) const { return entry_ && place_ == place; }
  void follow(const EntryPlace& place) { place_ = place; }
  void lose_entry() { entry_ = false; }

  void add_handle() { ++handles_; }
  // Whether the handle dropped was the last.
  bool drop_handle() { return --handles_ == 0; }
  bool last_handle() const { return handles_ == 1; }

  std::uint32_t size() const { return size_; }
  std::uint32_t first() const { return first_; }
  std::uint32_t linked_count() const { return linked_count_; }
  std::uint32_t tail_first() const { return tail_first_; }
  std::uint32_t tail_count() const { return tail_count_; }

  // The `index`th cluster, the tail included; 0 past the end.
  FatResult cluster_at(ClusterChain& chain, std::uint32_t index, std::uint32_t& cluster);
  // Makes the file hold at least `clusters` clusters, the new ones in its tail. On a failure
  // the clusters taken by this call are given back (the failures of that clean-up go to
  // `fault`'s device history) and the first failure is returned.
  FatResult reserve(ClusterChain& chain, FatTable& fat, std::uint32_t clusters,
                    VolumeFault& fault);
  // The cluster the tail is to be linked from: 0 when the entry itself is to reach it.
  std::uint32_t link_point() const { return linked_count_ == 0 ? 0 : linked_last_; }
  // The tail is reached now (from the entry or from the link point).
  void tail_linked();

  // Bytes were written up to `end`.
  void wrote_to(std::uint32_t end);
  void mark_written() { written_ = true; }
  bool entry_dirty() const { return entry_dirty_; }
  bool written() const { return written_; }
  void entry_written() { entry_dirty_ = written_ = false; }

  // The file holds `size` bytes in its first `keep` clusters now, `last_kept` the last of them.
  void cut_to(std::uint32_t size, std::uint32_t keep, std::uint32_t last_kept);
  std::uint32_t linked_last() const { return linked_last_; }

 private:
  void restore_tail(std::uint32_t last, std::uint32_t count);

  EntryPlace place_;
  bool entry_ = true;
  std::uint32_t handles_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t first_ = 0;  // the chain the entry reaches (0: none)
  std::uint32_t linked_count_ = 0;
  std::uint32_t linked_last_ = 0;
  std::uint32_t tail_first_ = 0;
  std::uint32_t tail_last_ = 0;
  std::uint32_t tail_count_ = 0;
  ChainCursor tail_cursor_;
  ChainCursor cursor_;  // in the linked chain
  bool entry_dirty_ = false;  // size, first cluster or write time not yet in the entry
  bool written_ = false;
};

}  // namespace platform::image
