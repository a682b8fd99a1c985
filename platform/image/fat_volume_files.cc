// FatVolume's open files: handles, reading, writing, cutting and committing.
#include <algorithm>
#include <vector>

#include "platform/image/fat_volume.h"
#include "platform/image/fat_volume_parts.h"

namespace platform::image {

namespace {

constexpr std::uint32_t kMaxFileSize = 0xFFFFFFFF;

}  // namespace

FatFile* FatVolume::file_at(DirectoryId directory, std::uint32_t slot) {
  const EntryPlace place{directory, slot};
  for (const auto& file : files_) {
    if (file->has_entry_at(place)) {
      return file.get();
    }
  }
  return nullptr;
}

const FatVolume::Handle* FatVolume::handle(FileId file) const {
  return file < handles_.size() && handles_[file] ? &*handles_[file] : nullptr;
}

template <typename Use>
bool FatVolume::with_handle(FileId file, Use use) {
  if (file >= handles_.size() || !handles_[file]) {
    return fault_.fail(kInvalidHandle);
  }
  return use(*handles_[file]);
}

std::optional<EntryPlace> FatVolume::place_of(FileId file) const {
  const Handle* open_file = handle(file);
  return open_file == nullptr ? std::nullopt : open_file->file->place();
}

bool FatVolume::open_found(const Found& found, bool writable, FileId& file) {
  FatFile* opened = file_at(found.directory, found.slot);
  if (opened == nullptr) {
    const std::uint32_t first = found.entry.first_cluster(geometry_.is_fat32());
    const std::uint32_t size = found.entry.size();
    // The clusters the size covers are walked once: a loop, a damaged link or an entry longer
    // than its chain is refused here rather than read as garbage later.
    const std::uint32_t wanted = geometry_.clusters_for(size);
    ChainWalk own;
    if (!fault_.record(chain_->walk(first, wanted, own))) {
      return false;
    }
    if (own.damaged || own.count < wanted) {
      return fault_.fail(kGeneralFailure);
    }
    files_.push_back(std::make_unique<FatFile>(EntryPlace{found.directory, found.slot}, size,
                                               first, own));
    opened = files_.back().get();
  }
  opened->add_handle();
  const Handle fresh{opened, 0, writable};
  for (FileId id = 0; id < handles_.size(); ++id) {
    if (!handles_[id]) {
      handles_[id] = fresh;
      file = id;
      return true;
    }
  }
  handles_.push_back(fresh);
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
  return with_handle(file, [position](Handle& open_file) {
    open_file.position = position;
    return true;
  });
}

bool FatVolume::position(FileId file, std::uint32_t& position) {
  return with_handle(file, [&position](const Handle& open_file) {
    position = open_file.position;
    return true;
  });
}

bool FatVolume::size(FileId file, std::uint32_t& size) {
  return with_handle(file, [&size](const Handle& open_file) {
    size = open_file.file->size();
    return true;
  });
}

bool FatVolume::cluster_at(FatFile& file, std::uint32_t index, std::uint32_t& cluster) {
  return fault_.record(file.cluster_at(*chain_, index, cluster));
}

// The next run of the file's bytes from `position + done` on that lies in one cluster: whole
// sectors (which go straight to the device) or a part of one sector (through the cache).
bool FatVolume::next_piece(FatFile& file, std::uint64_t position, std::size_t size,
                           std::size_t done, Piece& piece) {
  const std::uint32_t cluster_bytes = geometry_.cluster_bytes();
  const std::uint32_t sector_bytes = geometry_.bytes_per_sector;
  const std::uint64_t at = position + done;
  std::uint32_t cluster = 0;
  if (!cluster_at(file, static_cast<std::uint32_t>(at / cluster_bytes), cluster)) {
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
  return !piece.whole_sectors || extend_piece(file, size - done, piece);
}

// A piece of whole sectors that ends its cluster goes on into the clusters after it while they
// follow it on the volume too: a file laid out in one run moves in one device call.
bool FatVolume::extend_piece(FatFile& file, std::size_t remaining, Piece& piece) {
  const std::uint32_t cluster_bytes = geometry_.cluster_bytes();
  const std::uint32_t sector_bytes = geometry_.bytes_per_sector;
  std::uint32_t last = piece.cluster;
  while ((piece.within + piece.count) % cluster_bytes == 0 &&
         remaining - piece.count >= sector_bytes) {
    std::uint32_t next = 0;
    const auto index = static_cast<std::uint32_t>((piece.position + piece.count) / cluster_bytes);
    if (!cluster_at(file, index, next)) {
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
bool FatVolume::transfer(FatFile& file, std::uint32_t position, Bytes bytes, DosError error,
                         Move move) {
  for (std::size_t done = 0; done < bytes.size();) {
    Piece piece;
    if (!next_piece(file, position, bytes.size(), done, piece)) {
      return false;
    }
    if (!move(piece, bytes.subspan(done, piece.count))) {
      return fault_.fail(error);
    }
    done += piece.count;
  }
  return true;
}

bool FatVolume::write_at(FatFile& file, std::uint32_t position,
                         std::span<const std::uint8_t> bytes) {
  const std::uint32_t end = file.size();
  return transfer(file, position, bytes, kWriteFault, [this, end](const Piece& piece, auto part) {
    return write_piece(piece, part, end);
  });
}

// One piece of a write to a file whose bytes ended at `end` when the write began. Whole sectors
// go straight to the device; a part of a sector goes through the cache, which gathers the
// sectors a run of small appends fills into one device write. A part that starts its sector and
// reaches the file's end leaves nothing in the sector worth reading first.
bool FatVolume::write_piece(const Piece& piece, std::span<const std::uint8_t> part,
                            std::uint32_t end) {
  if (piece.whole_sectors) {
    return cache_->write_through(piece.sector, part);
  }
  const bool fresh = piece.offset == 0 && piece.position + piece.count >= end;
  return fresh ? cache_->write_fresh(piece.sector, piece.offset, part)
               : cache_->write(piece.sector, piece.offset, part);
}

bool FatVolume::read_at(FatFile& file, std::uint32_t position, std::span<std::uint8_t> bytes) {
  return transfer(file, position, bytes, kReadFault, [this](const Piece& piece, auto part) {
    return piece.whole_sectors ? cache_->read_through(piece.sector, part)
                               : cache_->read(piece.sector, piece.offset, part);
  });
}

bool FatVolume::read(FileId file, std::span<std::uint8_t> bytes, std::size_t& done) {
  return with_handle(file, [&](Handle& open_file) {
    FatFile& opened = *open_file.file;
    const std::uint32_t position = open_file.position;
    const std::size_t available = position >= opened.size() ? 0 : opened.size() - position;
    const std::size_t count = std::min(bytes.size(), available);
    if (!read_at(opened, position, bytes.first(count))) {
      return false;
    }
    open_file.position = static_cast<std::uint32_t>(position + count);
    done = count;
    return true;
  });
}

bool FatVolume::write(FileId file, std::span<const std::uint8_t> bytes) {
  return with_handle(file, [&](Handle& open_file) { return write_handle(open_file, bytes); });
}

bool FatVolume::write_handle(Handle& open_file, std::span<const std::uint8_t> bytes) {
  if (!open_file.writable) {
    return fault_.fail(kAccessDenied);
  }
  FatFile& opened = *open_file.file;
  const std::uint32_t position = open_file.position;
  if (bytes.empty()) {
    return true;
  }
  if (bytes.size() > kMaxFileSize - position) {
    return fault_.volume_full();  // no FAT file holds more
  }
  const std::uint32_t start = std::min(position, opened.size());  // a gap is written as zeros
  const std::uint64_t end = std::uint64_t{position} + bytes.size();
  if (!fault_.record(fat_->begin_change()) ||
      !fault_.record(opened.reserve(*chain_, *fat_, geometry_.clusters_for(end), fault_))) {
    return false;
  }
  if (start < position) {
    const std::vector<std::uint8_t> zeros(position - start, 0);
    if (!write_at(opened, start, zeros)) {
      return false;
    }
  }
  if (!write_at(opened, position, bytes)) {
    return false;
  }
  open_file.position = static_cast<std::uint32_t>(end);
  opened.wrote_to(static_cast<std::uint32_t>(end));
  return true;
}

// New clusters become part of the file: on the medium first, then reached from the chain.
bool FatVolume::link_tail(FatFile& file) {
  if (file.tail_count() == 0) {
    return true;
  }
  if (!flushed()) {
    return false;
  }
  if (const std::uint32_t from = file.link_point();
      from != 0 && (!fault_.record(chain_->link(from, file.tail_first())) || !flushed())) {
    return false;
  }
  file.tail_linked();
  return true;
}

bool FatVolume::write_file_entry(FatFile& file) {
  const std::optional<EntryPlace> place = file.place();
  DirectoryEntry entry;
  if (!place || !read_entry(place->directory, place->slot, entry)) {
    return false;
  }
  entry.set_first_cluster(file.first());
  entry.set_size(file.size());
  if (file.written()) {
    const FatTimestamp stamp = now();
    entry.set_word(DirectoryEntry::kWriteTime, stamp.time);
    entry.set_word(DirectoryEntry::kWriteDate, stamp.date);
    entry.set_word(DirectoryEntry::kAccessDate, stamp.date);
    entry.set_attributes(static_cast<std::uint8_t>(entry.attributes() | DirectoryEntry::kArchive));
  }
  return write_entry(place->directory, place->slot, entry);
}

bool FatVolume::commit_file(FatFile& file) {
  if (!file.place()) {
    return flushed();
  }
  if (!link_tail(file)) {
    return false;
  }
  if (file.entry_dirty()) {
    if (!write_file_entry(file)) {
      return false;
    }
    file.entry_written();
  }
  return !cache_->has_dirty_sectors() || flushed();
}

bool FatVolume::commit(FileId file) {
  return with_handle(file, [this](Handle& open_file) {
    return !open_file.writable || commit_file(*open_file.file);
  });
}

// Ends the file at `size` (not past its end): the entry first, then the chain is ended and the
// clusters past it freed.
bool FatVolume::shrink(FatFile& file, std::uint32_t size) {
  if (!fault_.record(fat_->begin_change()) || !commit_file(file)) {
    return false;
  }
  const std::uint32_t linked = file.linked_count();
  const std::uint32_t keep = std::min(geometry_.clusters_for(size), linked);
  const std::uint32_t dropped = linked - keep;
  std::uint32_t last_kept = keep == linked ? file.linked_last() : 0;
  std::uint32_t rest = keep == 0 ? file.first() : 0;
  if (keep > 0 && dropped > 0 &&
      (!cluster_at(file, keep - 1, last_kept) || !fault_.record(chain_->next(last_kept, rest)))) {
    return false;
  }
  file.cut_to(size, keep, last_kept);
  if (file.place() && (!write_file_entry(file) || !flushed())) {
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
  return with_handle(file, [&](Handle& open_file) {
    if (!open_file.writable) {
      return fault_.fail(kAccessDenied);
    }
    FatFile& opened = *open_file.file;
    if (open_file.position > opened.size()) {
      const std::uint32_t position = open_file.position;
      open_file.position = opened.size();
      const std::vector<std::uint8_t> zeros(position - opened.size(), 0);
      return write_handle(open_file, zeros);
    }
    opened.mark_written();
    return shrink(opened, open_file.position);
  });
}

void FatVolume::drop_handle(FileId file) {
  FatFile* opened = handles_[file]->file;
  handles_[file].reset();
  if (opened->drop_handle()) {
    std::erase_if(files_, [opened](const auto& owned) { return owned.get() == opened; });
  }
}

bool FatVolume::close(FileId file) {
  return with_handle(file, [this, file](const Handle& open_file) {
    FatFile& opened = *open_file.file;
    bool ok = !open_file.writable || commit_file(opened);
    if (opened.last_handle()) {
      // No entry reaches an unlinked tail (a commit failed) or a chain without an entry: give
      // them back.
      ok = release_chain(opened.tail_first(), opened.tail_count()) && ok;
      ok = (opened.place() || release_chain(opened.first(), opened.linked_count())) && ok;
    }
    drop_handle(file);
    return ok;
  });
}

}  // namespace platform::image
