// FatVolume's open files: handles, reading, writing, cutting and committing.
#include <algorithm>
#include <vector>

#include "platform/image/fat_volume.h"
#include "platform/image/fat_volume_parts.h"

namespace platform::image {

namespace {

constexpr std::uint32_t kMaxFileSize = 0xFFFFFFFF;
constexpr std::uint32_t kPendingBytes = 64 * 1024;  // at least one cluster, whatever its size

}  // namespace

FatVolume::Node* FatVolume::attached_node(DirectoryId directory, std::uint32_t slot) {
  for (const auto& node : nodes_) {
    if (node->attached && node->directory == directory && node->slot == slot) {
      return node.get();
    }
  }
  return nullptr;
}

// The open file `file` names; null, with invalid handle recorded, when it names none.
FatVolume::Handle* FatVolume::handle(FileId file) {
  if (file < handles_.size() && handles_[file]) {
    return &*handles_[file];
  }
  fault_.fail(kInvalidHandle);
  return nullptr;
}

bool FatVolume::open_found(const Found& found, bool writable, FileId& file) {
  Node* node = attached_node(found.directory, found.slot);
  if (node == nullptr) {
    auto fresh = std::make_unique<Node>();
    fresh->directory = found.directory;
    fresh->slot = found.slot;
    fresh->first = found.entry.first_cluster(geometry_.is_fat32());
    fresh->size = found.entry.size();
    // The clusters the size covers are walked once: a loop, a damaged link or an entry longer
    // than its chain is refused here rather than read as garbage later.
    const std::uint32_t wanted = geometry_.clusters_for(fresh->size);
    ChainWalk own;
    if (!fault_.record(chain_->walk(fresh->first, wanted, own))) {
      return false;
    }
    if (own.damaged || own.count < wanted) {
      return fault_.fail(kGeneralFailure);
    }
    fresh->linked_count = own.count;
    fresh->linked_last = own.last;
    fresh->first = own.count == 0 ? 0 : fresh->first;  // a chain no byte needs is not kept
    node = fresh.get();
    nodes_.push_back(std::move(fresh));
  }
  ++node->handles;
  Handle opened{node, 0, writable};
  for (FileId id = 0; id < handles_.size(); ++id) {
    if (!handles_[id]) {
      handles_[id] = opened;
      file = id;
      return true;
    }
  }
  handles_.push_back(opened);
  file = static_cast<FileId>(handles_.size() - 1);
  return true;
}

bool FatVolume::open(DirectoryId directory, std::string_view name, bool writable, FileId& file) {
  Found found;
  if ((writable && !writable_volume()) || !find_file(directory, name, found)) {
    return false;
  }
  return open_found(found, writable, file);
}

bool FatVolume::seek(FileId file, std::uint32_t position) {
  Handle* open_file = handle(file);
  if (open_file == nullptr) {
    return false;
  }
  open_file->position = position;
  return true;
}

bool FatVolume::position(FileId file, std::uint32_t& position) {
  const Handle* open_file = handle(file);
  if (open_file == nullptr) {
    return false;
  }
  position = open_file->position;
  return true;
}

bool FatVolume::size(FileId file, std::uint32_t& size) {
  const Handle* open_file = handle(file);
  if (open_file == nullptr) {
    return false;
  }
  size = open_file->node->size;
  return true;
}

// The `index`th cluster of the file, new clusters not yet linked included; 0 past the end.
bool FatVolume::cluster_at(Node& node, std::uint32_t index, std::uint32_t& cluster) {
  if (node.tail_count > 0 && index >= node.linked_count) {
    const std::uint32_t in_tail = index - node.linked_count;
    if (in_tail + 1 == node.tail_count) {
      cluster = node.tail_last;  // appending: the common case
      return true;
    }
    cluster = 0;
    return in_tail >= node.tail_count ||
           fault_.record(chain_->seek(node.tail_first, in_tail, node.tail_cursor, cluster));
  }
  cluster = 0;
  return node.first == 0 || fault_.record(chain_->seek(node.first, index, node.cursor, cluster));
}

// Makes the file hold at least `clusters` clusters, the new ones in its unlinked tail. On a
// full volume the clusters taken by this call are given back.
bool FatVolume::reserve(Node& node, std::uint32_t clusters) {
  const std::uint32_t before_last = node.tail_last;
  const std::uint32_t before_count = node.tail_count;
  while (node.linked_count + node.tail_count < clusters) {
    std::uint32_t added = 0;
    if (FatResult appended = chain_->append(node.tail_last, added); !appended) {
      const std::uint32_t added_here = node.tail_count - before_count;
      if (before_count == 0 && node.tail_first != 0) {
        fault_.note_device_history(chain_->free_clusters(node.tail_first, added_here));
      } else if (node.tail_last != before_last) {
        std::uint32_t first_new = 0;
        fault_.note_device_history(chain_->next(before_last, first_new));
        fault_.note_device_history(fat_->set(before_last, fat_->end_of_chain()));
        fault_.note_device_history(chain_->free_clusters(first_new, added_here));
      }
      node.tail_last = before_last;
      node.tail_count = before_count;
      node.tail_cursor = {};
      node.tail_first = before_count == 0 ? 0 : node.tail_first;
      // The first failure, not one of the clean-up; a device failure of the clean-up stays known.
      return fault_.record(appended);
    }
    if (node.tail_count == 0) {
      node.tail_first = added;
    }
    node.tail_last = added;
    ++node.tail_count;
  }
  return true;
}

// The next run of the file's bytes from `position + done` on that lies in one cluster: whole
// sectors (which go straight to the device) or a part of one sector (through the cache).
bool FatVolume::next_piece(Node& node, std::uint64_t position, std::size_t size, std::size_t done,
                           Piece& piece) {
  const std::uint32_t cluster_bytes = geometry_.cluster_bytes();
  const std::uint32_t sector_bytes = geometry_.bytes_per_sector;
  const std::uint64_t at = position + done;
  std::uint32_t cluster = 0;
  if (!cluster_at(node, static_cast<std::uint32_t>(at / cluster_bytes), cluster)) {
    return false;
  }
  if (cluster == 0) {
    return fault_.fail(kGeneralFailure);  // the entry is longer than its chain
  }
  const auto within = static_cast<std::uint32_t>(at % cluster_bytes);
  piece.position = at;
  piece.cluster = cluster;
  piece.within = within;
  piece.sector = geometry_.cluster_sector(cluster) + within / sector_bytes;
  piece.offset = within % sector_bytes;
  piece.count = std::min<std::size_t>(size - done, cluster_bytes - within);
  piece.whole_sectors = piece.offset == 0 && piece.count >= sector_bytes;
  piece.count = piece.whole_sectors
                    ? piece.count - piece.count % sector_bytes
                    : std::min<std::size_t>(piece.count, sector_bytes - piece.offset);
  return !piece.whole_sectors || extend_piece(node, size - done, piece);
}

// A piece of whole sectors that ends its cluster goes on into the clusters after it while they
// follow it on the volume too: a file laid out in one run moves in one device call.
bool FatVolume::extend_piece(Node& node, std::size_t remaining, Piece& piece) {
  const std::uint32_t cluster_bytes = geometry_.cluster_bytes();
  const std::uint32_t sector_bytes = geometry_.bytes_per_sector;
  std::uint32_t last = piece.cluster;
  while ((piece.within + piece.count) % cluster_bytes == 0 &&
         remaining - piece.count >= sector_bytes) {
    std::uint32_t next = 0;
    const auto index = static_cast<std::uint32_t>((piece.position + piece.count) / cluster_bytes);
    if (!cluster_at(node, index, next)) {
      return false;
    }
    if (next != last + 1) {
      return true;
    }
    const std::size_t more = std::min<std::size_t>(remaining - piece.count, cluster_bytes);
    piece.count += more - more % sector_bytes;
    last = next;
  }
  return true;
}

// Moves `bytes` piece by piece with `move(piece, part)`; `error` when a move fails.
template <typename Bytes, typename Move>
bool FatVolume::transfer(Node& node, std::uint32_t position, Bytes bytes, DosError error,
                         Move move) {
  for (std::size_t done = 0; done < bytes.size();) {
    Piece piece;
    if (!next_piece(node, position, bytes.size(), done, piece)) {
      return false;
    }
    if (!move(piece, bytes.subspan(done, piece.count))) {
      return fault_.fail(error);
    }
    done += piece.count;
  }
  return true;
}

bool FatVolume::write_at(Node& node, std::uint32_t position, std::span<const std::uint8_t> bytes) {
  const std::uint32_t end = node.size;
  return transfer(node, position, bytes, kWriteFault,
                  [this, &node, end](const Piece& piece, auto part) {
                    return write_piece(node, piece, part, end);
                  });
}

// One piece of a write to a file whose bytes ended at `end` when the write began. Appending to
// clusters that hold nothing of the file yet is gathered into one write of the clusters; a part
// of a sector that starts the sector and reaches the file's end leaves nothing in it worth
// reading first.
bool FatVolume::write_piece(Node& node, const Piece& piece, std::span<const std::uint8_t> part,
                            std::uint32_t end) {
  const std::uint32_t cluster_bytes = geometry_.cluster_bytes();
  const bool continues = node.pending_first != 0 &&
                         piece.count <= node.pending.size() - node.pending_count &&
                         piece.position == node.pending_position + node.pending_count &&
                         piece.cluster == node.pending_first + node.pending_count / cluster_bytes;
  if (continues) {
    return add_pending(node, part);
  }
  if (!write_pending(node)) {
    return false;
  }
  if (piece.within == 0 && piece.position >= end && piece.count < cluster_bytes) {
    node.pending.resize(std::max(kPendingBytes / cluster_bytes, 1u) * cluster_bytes);
    node.pending_first = piece.cluster;
    node.pending_position = piece.position;
    return add_pending(node, part);
  }
  if (piece.whole_sectors) {
    return cache_->write_through(piece.sector, part);
  }
  const bool fresh = piece.offset == 0 && piece.position + piece.count >= end;
  return fresh ? cache_->write_fresh(piece.sector, piece.offset, part)
               : cache_->write(piece.sector, piece.offset, part);
}

bool FatVolume::add_pending(Node& node, std::span<const std::uint8_t> part) {
  std::copy(part.begin(), part.end(),
            node.pending.begin() + static_cast<std::ptrdiff_t>(node.pending_count));
  node.pending_count += part.size();
  return node.pending_count < node.pending.size() || write_pending(node);
}

// The pending bytes in whole sectors (the last one padded with zeros), as one write.
bool FatVolume::write_pending(Node& node) {
  if (node.pending_first == 0) {
    return true;
  }
  const std::uint32_t sector_bytes = geometry_.bytes_per_sector;
  const std::size_t count = (node.pending_count + sector_bytes - 1) / sector_bytes * sector_bytes;
  const std::span<const std::uint8_t> bytes = std::span(node.pending).first(count);
  const bool written = cache_->write_through(geometry_.cluster_sector(node.pending_first), bytes);
  std::fill_n(node.pending.begin(), count, std::uint8_t{0});
  node.pending_first = 0;
  node.pending_count = 0;
  return written || fault_.fail(kWriteFault);
}

bool FatVolume::read_at(Node& node, std::uint32_t position, std::span<std::uint8_t> bytes) {
  if (!write_pending(node)) {
    return false;
  }
  return transfer(node, position, bytes, kReadFault, [this](const Piece& piece, auto part) {
    return piece.whole_sectors ? cache_->read_through(piece.sector, part)
                               : cache_->read(piece.sector, piece.offset, part);
  });
}

bool FatVolume::read(FileId file, std::span<std::uint8_t> bytes, std::size_t& done) {
  Handle* open_file = handle(file);
  if (open_file == nullptr) {
    return false;
  }
  Node& node = *open_file->node;
  const std::uint32_t position = open_file->position;
  const std::size_t available = position >= node.size ? 0 : node.size - position;
  const std::size_t count = std::min(bytes.size(), available);
  if (!read_at(node, position, bytes.first(count))) {
    return false;
  }
  open_file->position = static_cast<std::uint32_t>(position + count);
  done = count;
  return true;
}

bool FatVolume::write(FileId file, std::span<const std::uint8_t> bytes) {
  Handle* open_file = handle(file);
  if (open_file == nullptr) {
    return false;
  }
  if (!open_file->writable) {
    return fault_.fail(kAccessDenied);
  }
  Node& node = *open_file->node;
  const std::uint32_t position = open_file->position;
  if (bytes.empty()) {
    return true;
  }
  if (bytes.size() > kMaxFileSize - position) {
    return fault_.volume_full();  // no FAT file holds more
  }
  const std::uint32_t start = std::min(position, node.size);  // a gap is written as zeros
  const std::uint64_t end = std::uint64_t{position} + bytes.size();
  if (!fault_.record(fat_->begin_change()) || !reserve(node, geometry_.clusters_for(end))) {
    return false;
  }
  if (start < position) {
    const std::vector<std::uint8_t> zeros(position - start, 0);
    if (!write_at(node, start, zeros)) {
      return false;
    }
  }
  if (!write_at(node, position, bytes)) {
    return false;
  }
  open_file->position = static_cast<std::uint32_t>(end);
  node.size = std::max(node.size, static_cast<std::uint32_t>(end));
  node.entry_dirty = true;
  node.written = true;
  return true;
}

// New clusters become part of the file: on the medium first, then reached from the chain.
bool FatVolume::link_tail(Node& node) {
  if (node.tail_count == 0) {
    return true;
  }
  if (!flushed()) {
    return false;
  }
  if (node.linked_count == 0) {
    node.first = node.tail_first;  // the entry write that follows reaches it
    node.entry_dirty = true;
  } else if (!fault_.record(chain_->link(node.linked_last, node.tail_first)) || !flushed()) {
    return false;
  }
  node.linked_count += node.tail_count;
  node.linked_last = node.tail_last;
  node.tail_first = node.tail_last = node.tail_count = 0;
  node.tail_cursor = {};
  return true;
}

bool FatVolume::write_node_entry(Node& node) {
  DirectoryEntry entry;
  if (!read_entry(node.directory, node.slot, entry)) {
    return false;
  }
  entry.set_first_cluster(node.first);
  entry.set_size(node.size);
  if (node.written) {
    const FatTimestamp stamp = now();
    entry.set_word(DirectoryEntry::kWriteTime, stamp.time);
    entry.set_word(DirectoryEntry::kWriteDate, stamp.date);
    entry.set_word(DirectoryEntry::kAccessDate, stamp.date);
    entry.set_attributes(static_cast<std::uint8_t>(entry.attributes() | DirectoryEntry::kArchive));
  }
  return write_entry(node.directory, node.slot, entry);
}

bool FatVolume::commit_node(Node& node) {
  if (!write_pending(node)) {
    return false;
  }
  if (!node.attached) {
    return flushed();
  }
  if (!link_tail(node)) {
    return false;
  }
  if (node.entry_dirty) {
    if (!write_node_entry(node)) {
      return false;
    }
    node.entry_dirty = false;
    node.written = false;
  }
  return !cache_->has_dirty_sectors() || flushed();
}

bool FatVolume::commit(FileId file) {
  Handle* open_file = handle(file);
  if (open_file == nullptr) {
    return false;
  }
  return !open_file->writable || commit_node(*open_file->node);
}

// Ends the file at `size` (not past its end): the entry first, then the chain is ended and the
// clusters past it freed.
bool FatVolume::shrink(Node& node, std::uint32_t size) {
  if (!fault_.record(fat_->begin_change()) || !commit_node(node)) {
    return false;
  }
  const std::uint32_t keep = std::min(geometry_.clusters_for(size), node.linked_count);
  const std::uint32_t dropped = node.linked_count - keep;
  std::uint32_t last_kept = keep == node.linked_count ? node.linked_last : 0;
  std::uint32_t rest = keep == 0 ? node.first : 0;
  if (keep > 0 && dropped > 0 &&
      (!cluster_at(node, keep - 1, last_kept) || !fault_.record(chain_->next(last_kept, rest)))) {
    return false;
  }
  node.size = size;
  node.first = keep == 0 ? 0 : node.first;
  node.linked_count = keep;
  node.linked_last = last_kept;
  node.cursor = {};
  if (node.attached && (!write_node_entry(node) || !flushed())) {
    return false;
  }
  if (dropped == 0) {
    return true;
  }
  if (keep > 0 && (!fault_.record(fat_->set(last_kept, fat_->end_of_chain())) || !flushed())) {
    return false;
  }
  return release_chain(rest, dropped);
}

bool FatVolume::cut(FileId file) {
  Handle* open_file = handle(file);
  if (open_file == nullptr) {
    return false;
  }
  if (!open_file->writable) {
    return fault_.fail(kAccessDenied);
  }
  Node& node = *open_file->node;
  if (open_file->position > node.size) {
    const std::uint32_t position = open_file->position;
    open_file->position = node.size;
    const std::vector<std::uint8_t> zeros(position - node.size, 0);
    return write(file, zeros);
  }
  node.written = true;
  return shrink(node, open_file->position);
}

void FatVolume::drop_handle(FileId file) {
  Node* node = handles_[file]->node;
  handles_[file].reset();
  if (--node->handles > 0) {
    return;
  }
  std::erase_if(nodes_, [node](const auto& owned) { return owned.get() == node; });
}

bool FatVolume::close(FileId file) {
  Handle* open_file = handle(file);
  if (open_file == nullptr) {
    return false;
  }
  Node& node = *open_file->node;
  bool ok = !open_file->writable || commit_node(node);
  if (node.handles == 1) {
    // No entry reaches an unlinked tail (a commit failed) or a detached chain: give them back.
    ok = release_chain(node.tail_first, node.tail_count) && ok;
    ok = (node.attached || release_chain(node.first, node.linked_count)) && ok;
  }
  drop_handle(file);
  return ok;
}

}  // namespace platform::image
