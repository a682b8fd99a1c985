// A FAT12/16/32 volume read and written in place: the operations a drive letter needs, over
// the volume's block device.
//
// Error rule: every operation returns false on failure and records the reason in last_error()
// as a DOS error code: write protect (19) for any change on a write-protected volume, access
// denied (5) for a full FAT12/16 root directory, a directory that cannot grow, or a directory or
// label where a file is wanted, write fault (29) for a full volume or a failed write, read fault
// (30) for a failed read, general failure (31) for a damaged structure. last_error() is the
// reason of the latest failing call only; after a success it holds nothing to rely on. On a
// failure an out-value holds nothing to rely on unless the operation says what. Inside, the
// parts (FAT table, cluster chain, directory table) return their reason as a FatResult
// (fat_result.h) and the volume records it; the one fact shared across calls is that a device
// call failed during this mount, which keeps the volume from being marked clean again. No
// operation throws.
//
// Names are DOS names already resolved by the caller ("FOO.TXT", 8.3, no wildcards); a
// directory is named by its DirectoryId. Read-only attributes are reported, not enforced: that
// is the caller's rule.
//
// Every value read from the image is checked before use; every walk is bounded; no sector
// outside the volume is ever written (the device is the volume's own range).
//
// Ordering. Changes reach the device at flushes only, in this order:
// - a file's new clusters and their chain before the entry (or the link) that reaches them, so
//   no entry is ever longer than its chain;
// - an entry's removal before its chain is freed, so no two entries ever share a chain;
// - replacing (rename over an existing file): the temporary's entry is removed (in the same
//   sector write, or flushed first), then the target's entry takes the temporary's clusters,
//   size, attribute byte and write time in one entry write, and only then the target's old
//   chain is freed. The target keeps its own entry, so its long name and case flags stay. The
//   replacement is made once the switching entry is flushed: a failure to free the old chain
//   after it leaves lost clusters, not a failed rename.
// After a failed device write or flush nothing more is written (sector_cache.h), so a change
// reported failed never reaches the medium later.
// A file still open when its entry goes (removed or replaced) keeps its clusters until its last
// handle closes, like an open file on a POSIX host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/image/block_device.h"
#include "platform/image/directory_names.h"
#include "platform/image/directory_table.h"
#include "platform/image/fat_clock.h"
#include "platform/image/fat_file.h"
#include "platform/image/fat_table.h"
#include "platform/image/volume_fault.h"

namespace platform::image {

// One entry of a directory as a search sees it.
struct EntryInfo {
  std::string name;  // "NAME.EXT", byte for byte; "." and ".." in subdirectories
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
  std::uint16_t write_date = 0;
  std::uint16_t write_time = 0;
  std::uint32_t slot = 0;     // its slot index in the directory
  // For a directory entry: the directory it names (kDamagedDirectory when its start is no
  // cluster of the volume).
  DirectoryId directory = 0;
};

using FileId = std::uint32_t;

class FatVolume {
 public:
  // Mounts the volume on `device` (the volume's own sectors). On failure `problem` says what
  // was found, for the set-up error line.
  static std::unique_ptr<FatVolume> mount(BlockDevice& device, bool write_protected, Clock clock,
                                          std::string& problem);
  ~FatVolume();
  FatVolume(const FatVolume&) = delete;
  FatVolume& operator=(const FatVolume&) = delete;

  DosError last_error() const { return fault_.error; }
  const VolumeGeometry& geometry() const { return geometry_; }
  bool write_protected() const { return write_protected_; }
  // How many writes were made to the volume's sectors (failed ones too): whatever was found in
  // its directories still holds while this stays the same.
  std::uint64_t writes() const { return cache_->writes(); }

  // The entry named `name` (ASCII letters folded); file not found when there is none.
  bool look_up(DirectoryId directory, std::string_view name, EntryInfo& entry);
  // As look_up, by the name field itself (upper-case, as a slot holds it).
  bool look_up(DirectoryId directory, const ShortName& name, EntryInfo& entry);
  // The first entry at slot `cursor` or after it; `cursor` then points past it. No more files
  // (18) when the directory ends.
  bool next_entry(DirectoryId directory, std::uint32_t& cursor, EntryInfo& entry);

  // Opens an existing file (not a directory or label: access denied).
  bool open(DirectoryId directory, std::string_view name, bool writable, FileId& file);
  // Makes a new file with `attributes` | archive, or cuts an existing one to 0 and gives it
  // those attributes; open for reading and writing.
  bool create(DirectoryId directory, std::string_view name, std::uint8_t attributes, FileId& file);
  // Reads at the file position; `done` is less than asked at the end of the file.
  bool read(FileId file, std::span<std::uint8_t> bytes, std::size_t& done);
  // Writes at the file position, extending the file (a gap is filled with zeros).
  bool write(FileId file, std::span<const std::uint8_t> bytes);
  bool seek(FileId file, std::uint32_t position);
  bool position(FileId file, std::uint32_t& position);
  bool size(FileId file, std::uint32_t& size);
  // Ends the file at its position (a position past the end extends it with zeros).
  bool cut(FileId file);
  // Puts what was written on the medium, entry included.
  bool commit(FileId file);
  // Commits and closes; the handle is gone even when the commit fails.
  bool close(FileId file);
  // The entry the open `file` follows (fat_file.h); none once its file lost its entry, or for
  // no such open.
  std::optional<EntryPlace> place_of(FileId file) const;

  // Removes a file's entry (with its long name), then frees its clusters.
  bool remove(DirectoryId directory, std::string_view name);
  // Renames a file; over an existing file it is the replacement described above. A name
  // already taken by a directory or label: access denied. Moving between directories is
  // supported for files; the old entry goes first.
  bool rename(DirectoryId from_directory, std::string_view from, DirectoryId to_directory,
              std::string_view to);
  bool get_attributes(DirectoryId directory, std::string_view name, std::uint8_t& attributes);
  // Sets the read-only, hidden, system and archive bits; the others stay as stored.
  bool set_attributes(DirectoryId directory, std::string_view name, std::uint8_t attributes);

  // Puts every change on the medium, then the free count and the clean flag. The drive calls
  // it at the end of a run; a volume that was changed and never flushed is left dirty.
  bool flush();

 private:
  struct Handle;
  struct Found;
  struct Piece;

  FatVolume(BlockDevice& device, const VolumeGeometry& geometry, bool write_protected, Clock clock);

  template <typename Visit>
  bool scan_slots(DirectoryId directory, std::uint32_t& slot, bool& stopped, Visit visit);
  bool find(DirectoryId directory, std::string_view name, Found& found);
  bool find(DirectoryId directory, const ShortName& wanted, Found& found);
  bool find_past_known(DirectoryId directory, const ShortName& wanted, KnownNames& known,
                       Found& found);
  bool found_at(DirectoryId directory, const KnownNames::Place& place, Found& found);
  bool find_file(DirectoryId directory, std::string_view name, Found& found);
  bool writable_volume();
  bool free_slot(DirectoryId directory, std::uint32_t& slot);
  bool add_entry(DirectoryId directory, const DirectoryEntry& entry, std::uint32_t& slot);
  bool remove_slots(DirectoryId directory, std::uint32_t slot, bool entry_too);
  bool entry_info(const DirectoryEntry& entry, std::uint32_t slot, EntryInfo& info) const;
  bool entry_found(DirectoryId directory, const DirectoryEntry& slot_entry, std::uint32_t slot,
                   std::uint32_t& cursor, EntryInfo& entry);
  bool write_entry(DirectoryId directory, std::uint32_t slot, const DirectoryEntry& entry);
  bool read_entry(DirectoryId directory, std::uint32_t slot, DirectoryEntry& entry);
  bool replace(const Found& source, const Found& target);
  bool move(const Found& source, DirectoryId to_directory, const ShortName& to_name);
  bool cut_entry_chain(DirectoryId directory, std::uint32_t slot);
  bool release_chain(std::uint32_t first, std::uint32_t count);
  bool flushed();
  FatTimestamp now() const;

  FatFile* file_at(DirectoryId directory, std::uint32_t slot);
  bool open_found(const Found& found, bool writable, FileId& file);
  const Handle* handle(FileId file) const;
  // Looks up the open `file` and returns `use(handle)`; invalid handle when there is none.
  template <typename Use>
  bool with_handle(FileId file, Use use);
  bool cluster_at(FatFile& file, std::uint32_t index, std::uint32_t& cluster);
  bool next_piece(FatFile& file, std::uint64_t position, std::size_t size, std::size_t done,
                  Piece& piece);
  bool extend_piece(FatFile& file, std::size_t remaining, Piece& piece);
  template <typename Bytes, typename Move>
  bool transfer(FatFile& file, std::uint32_t position, Bytes bytes, DosError error, Move move);
  bool write_at(FatFile& file, std::uint32_t position, std::span<const std::uint8_t> bytes);
  bool write_piece(const Piece& piece, std::span<const std::uint8_t> part, std::uint32_t end);
  bool read_at(FatFile& file, std::uint32_t position, std::span<std::uint8_t> bytes);
  bool write_handle(Handle& open_file, std::span<const std::uint8_t> bytes);
  bool link_tail(FatFile& file);
  bool write_file_entry(FatFile& file);
  bool commit_file(FatFile& file);
  bool shrink(FatFile& file, std::uint32_t size);
  void drop_handle(FileId file);

  std::unique_ptr<SectorCache> cache_;
  VolumeGeometry geometry_;
  VolumeFault fault_;
  std::unique_ptr<FatTable> fat_;
  std::unique_ptr<ClusterChain> chain_;
  std::unique_ptr<DirectoryTable> table_;
  DirectoryNames names_;
  bool write_protected_;
  Clock clock_;
  std::vector<std::unique_ptr<FatFile>> files_;
  std::vector<std::optional<Handle>> handles_;
};

}  // namespace platform::image
