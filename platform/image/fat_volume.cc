#include "platform/image/fat_volume.h"

#include <optional>
#include <utility>

#include "platform/dos/ascii.h"
#include "platform/dos/dos_types.h"
#include "platform/image/fat_volume_parts.h"

namespace platform::image {

namespace {

// Set in the first byte of the long-name slot that holds the end of the name, which is the one
// farthest before the short entry.
constexpr std::uint8_t kLastLongNameSlot = 0x40;
// Twenty slots of 13 characters are enough for the 255 a long name may have.
constexpr std::uint32_t kMaxLongNameSlots = 20;

}  // namespace

std::unique_ptr<FatVolume> FatVolume::mount(BlockDevice& device, bool write_protected, Clock clock,
                                            std::string& problem) {
  const std::uint32_t unit = device.sector_size();
  if (unit == 0 || unit > 4096 || 4096 % unit != 0 || device.sector_count() == 0) {
    problem = "a device whose sectors the FAT engine cannot use";
    return nullptr;
  }
  std::vector<std::uint8_t> first(std::max<std::uint32_t>(unit, BootSectorView::kMinimumSize));
  const std::uint64_t first_units = first.size() / unit;
  if (device.sector_count() < first_units || !device.read_sectors(0, first)) {
    problem = "a volume whose boot sector cannot be read";
    return nullptr;
  }
  VolumeGeometry geometry;
  if (!read_geometry(first, device.sector_count() * unit, geometry, problem)) {
    return nullptr;
  }
  if (geometry.bytes_per_sector % unit != 0) {
    problem = "a sector size that is not a whole number of device sectors";
    return nullptr;
  }
  std::unique_ptr<FatVolume> volume(
      new FatVolume(device, geometry, write_protected, std::move(clock)));
  if (!volume->fat_->load().ok()) {
    problem = "a volume whose boot sector or FSInfo cannot be read";
    return nullptr;
  }
  return volume;
}

FatVolume::FatVolume(BlockDevice& device, const VolumeGeometry& geometry, bool write_protected,
                     Clock clock)
    : geometry_(geometry), write_protected_(write_protected), clock_(std::move(clock)) {
  cache_ = std::make_unique<SectorCache>(device, geometry_.bytes_per_sector);
  fat_ = std::make_unique<FatTable>(*cache_, geometry_);
  chain_ = std::make_unique<ClusterChain>(*fat_, geometry_);
  table_ = std::make_unique<DirectoryTable>(*cache_, *chain_, geometry_);
}

FatVolume::~FatVolume() = default;

FatTimestamp FatVolume::now() const {
  // An empty clock falls back to the host's local time.
  return to_fat_timestamp(clock_ ? clock_() : local_time_now());
}

bool FatVolume::writable_volume() {
  return !write_protected_ || fault_.fail(kWriteProtect);
}

bool FatVolume::flushed() {
  return cache_->flush() || fault_.fail(kWriteFault);
}

bool FatVolume::read_entry(DirectoryId directory, std::uint32_t slot, DirectoryEntry& entry) {
  bool exists = false;
  if (!fault_.record(table_->read(directory, slot, entry, exists))) {
    return false;
  }
  return exists || fault_.fail(kGeneralFailure);
}

bool FatVolume::write_entry(DirectoryId directory, std::uint32_t slot,
                            const DirectoryEntry& entry) {
  SlotPlace place;
  bool exists = false;
  if (!fault_.record(table_->check_whole(directory)) || !fault_.record(fat_->begin_change()) ||
      !fault_.record(table_->locate(directory, slot, place, exists))) {
    return false;
  }
  return exists ? fault_.record(table_->write_at(place, entry)) : fault_.fail(kGeneralFailure);
}

// Visits the slots of `directory` from `slot` on, the slots of one sector at a time, until
// `visit(bytes, place)` returns true (`stopped`, `slot` then at that slot) or the directory
// ends (`slot` then past its last slot). `bytes` is valid during the call only.
template <typename Visit>
bool FatVolume::scan_slots(DirectoryId directory, std::uint32_t& slot, bool& stopped,
                           Visit visit) {
  for (;;) {
    SlotPlace place;
    std::span<const std::uint8_t> slots;
    bool exists = false;
    if (!fault_.record(table_->read_run(directory, slot, place, slots, exists))) {
      return false;
    }
    if (!exists) {
      stopped = false;
      return true;
    }
    for (std::size_t at = 0; at < slots.size(); at += kSlotSize, ++slot) {
      if (visit(slots.subspan(at, kSlotSize), SlotPlace{place.sector, place.offset + at})) {
        stopped = true;
        return true;
      }
    }
  }
}

bool FatVolume::find(DirectoryId directory, std::string_view name, Found& found) {
  ShortName wanted;
  if (!name_field_of(name, wanted)) {
    return fault_.fail(kFileNotFound);
  }
  return find(directory, wanted, found);
}

// Most look-ups end among the known names, or in a directory whose names are all known: the
// scan past them is a function of its own, so that these pay for none of its set-up.
bool FatVolume::find(DirectoryId directory, const ShortName& wanted, Found& found) {
  KnownNames& known = names_.of(directory, cache_->writes());
  if (KnownNames::Place place; known.place_of(wanted, place)) {
    return found_at(directory, place, found);
  }
  if (known.complete) {
    found.slot = known.frontier;
    return fault_.fail(kFileNotFound);
  }
  return find_past_known(directory, wanted, known, found);
}

// A name the directory's known names lack is looked for from their frontier on, and every
// entry passed on the way becomes known.
bool FatVolume::find_past_known(DirectoryId directory, const ShortName& wanted, KnownNames& known,
                                Found& found) {
  std::uint32_t slot = known.frontier;
  bool stopped = false;
  bool matched = false;
  const auto visit = [&](std::span<const std::uint8_t> bytes, const SlotPlace& place) {
    if (bytes[0] == DirectoryEntry::kEndMark) {
      return true;
    }
    const DirectoryEntry entry(bytes);
    if (entry.kind() != SlotKind::kEntry) {
      return false;
    }
    known.add(entry.name_field(), {slot, place});
    matched = ascii_upper(bytes[0]) == ascii_upper(wanted[0]) &&
              same_name(entry.name_field(), wanted);
    if (matched) {
      found = {directory, slot, place, entry};
    }
    return matched;
  };
  const bool scanned = scan_slots(directory, slot, stopped, visit);
  known.frontier = matched ? slot + 1 : slot;
  if (!scanned) {
    return false;
  }
  known.complete = !matched;
  found.slot = slot;
  return matched || fault_.fail(kFileNotFound);
}

// The entry a look-up found before, where it found it: nothing was written since.
bool FatVolume::found_at(DirectoryId directory, const KnownNames::Place& place, Found& found) {
  DirectoryEntry entry;
  if (!fault_.record(table_->read_at(place.at, entry))) {
    return false;
  }
  found = {directory, place.slot, place.at, entry};
  return true;
}

bool FatVolume::find_file(DirectoryId directory, std::string_view name, Found& found) {
  if (!find(directory, name, found)) {
    return false;
  }
  return !found.entry.is_directory() || fault_.fail(kAccessDenied);
}

// Listing never judges a chain: an entry is shown as stored, and only using it fails. A
// subdirectory whose start is no cluster of the volume (0 included: only ".." names the root
// so) is shown as the damaged directory, which cannot be entered or searched.
bool FatVolume::entry_info(const DirectoryEntry& entry, std::uint32_t slot, EntryInfo& info) const {
  display_name_into(entry.name_field(), info.name);
  info.attributes = entry.attributes();
  info.size = entry.size();
  info.write_date = entry.word(DirectoryEntry::kWriteDate);
  info.write_time = entry.word(DirectoryEntry::kWriteTime);
  info.slot = slot;
  info.directory = 0;
  if (entry.is_directory()) {
    const std::uint32_t cluster = entry.first_cluster(geometry_.is_fat32());
    if (cluster == 0 && info.name == "..") {
      info.directory = kRootDirectory;
    } else if (!geometry_.is_data_cluster(cluster)) {
      info.directory = kDamagedDirectory;
    } else {
      info.directory =
          cluster == geometry_.root_cluster && geometry_.is_fat32() ? kRootDirectory : cluster;
    }
  }
  return true;
}

bool FatVolume::look_up(DirectoryId directory, std::string_view name, EntryInfo& entry) {
  ShortName field;
  if (!name_field_of(name, field)) {
    return fault_.fail(kFileNotFound);
  }
  return look_up(directory, field, entry);
}

bool FatVolume::look_up(DirectoryId directory, const ShortName& name, EntryInfo& entry) {
  Found found;
  if (!find(directory, name, found)) {
    return false;
  }
  entry_info(found.entry, found.slot, entry);
  if (const FatFile* open = file_at(directory, found.slot); open != nullptr) {
    entry.size = open->size();
  }
  return true;
}

bool FatVolume::next_entry(DirectoryId directory, std::uint32_t& cursor, EntryInfo& entry) {
  std::uint32_t slot = cursor;
  bool stopped = false;
  std::optional<DirectoryEntry> shown;
  const auto visit = [&](std::span<const std::uint8_t> bytes, const SlotPlace&) {
    const DirectoryEntry slot_entry(bytes);
    if (slot_entry.kind() == SlotKind::kEntry) {
      shown = slot_entry;
    }
    return slot_entry.kind() == SlotKind::kEnd || shown.has_value();
  };
  if (!scan_slots(directory, slot, stopped, visit)) {
    return false;
  }
  if (shown) {
    return entry_found(directory, *shown, slot, cursor, entry);
  }
  cursor = slot;
  return fault_.record(table_->check_whole(directory)) && fault_.fail(kNoMoreFiles);
}

bool FatVolume::entry_found(DirectoryId directory, const DirectoryEntry& slot_entry,
                            std::uint32_t slot, std::uint32_t& cursor, EntryInfo& entry) {
  entry_info(slot_entry, slot, entry);
  if (const FatFile* open = file_at(directory, slot); open != nullptr) {
    entry.size = open->size();
  }
  cursor = slot + 1;
  return true;
}

// A slot for a new entry: the first free one, or the end mark (the slot after it then becomes
// the end), or a new cluster of a chained directory.
bool FatVolume::free_slot(DirectoryId directory, std::uint32_t& slot) {
  slot = 0;
  bool stopped = false;
  bool at_end_mark = false;
  const auto visit = [&](std::span<const std::uint8_t> bytes, const SlotPlace&) {
    const SlotKind kind = DirectoryEntry(bytes).kind();
    at_end_mark = kind == SlotKind::kEnd;
    return kind == SlotKind::kFree || at_end_mark;
  };
  if (!scan_slots(directory, slot, stopped, visit)) {
    return false;
  }
  if (!stopped) {
    return fault_.record(table_->extend(directory));
  }
  if (!at_end_mark) {
    return true;
  }
  DirectoryEntry after;
  bool exists = false;
  if (!fault_.record(table_->read(directory, slot + 1, after, exists))) {
    return false;
  }
  if (exists && after.bytes()[0] != DirectoryEntry::kEndMark) {
    // Slots past the end mark are never read, whatever they hold; keep it so.
    DirectoryEntry end_mark;
    return write_entry(directory, slot + 1, end_mark);
  }
  return true;
}

bool FatVolume::add_entry(DirectoryId directory, const DirectoryEntry& entry, std::uint32_t& slot) {
  return fault_.record(table_->check_whole(directory)) && fault_.record(fat_->begin_change()) && free_slot(directory, slot) && write_entry(directory, slot, entry);
}

// Frees the slot `slot` (unless only its long name goes) and the long-name slots before it.
bool FatVolume::remove_slots(DirectoryId directory, std::uint32_t slot, bool entry_too) {
  DirectoryEntry entry;
  if (!read_entry(directory, slot, entry)) {
    return false;
  }
  // Taken before mark_free alters the name, since the long-name slots carry the checksum of the
  // name as it was.
  const std::uint8_t checksum = long_name_checksum(entry.name_field());
  if (entry_too) {
    entry.mark_free();
    if (!write_entry(directory, slot, entry)) {
      return false;
    }
  }
  // The parts lie backwards before the entry: for an entry in slot 9 with two parts, slot 8 has
  // the first and slot 7 the last. The bound on back keeps the walk from passing slot 0.
  for (std::uint32_t back = 1; back <= kMaxLongNameSlots && back <= slot; ++back) {
    DirectoryEntry part;
    if (!read_entry(directory, slot - back, part)) {
      return false;
    }
    // A slot with another checksum belongs to a different name and must stay.
    if (part.kind() != SlotKind::kLongName || slot_checksum(part.bytes()) != checksum) {
      break;
    }
    // Read before mark_free, because the free mark overwrites this byte, and 0xE5 has the 0x40 bit
    // set too.
    const bool last_part = (part.bytes()[0] & kLastLongNameSlot) != 0;
    part.mark_free();
    if (!write_entry(directory, slot - back, part)) {
      return false;
    }
    if (last_part) {
      break;
    }
  }
  return true;
}

// Frees `count` clusters of a chain no entry reaches any more (a file's own: as many as its
// size covers; the change that left it unreached is flushed already). The freeing reaches the
// medium with the next flush: lost until then, never reachable.
bool FatVolume::release_chain(std::uint32_t first, std::uint32_t count) {
  return first == 0 || count == 0 || fault_.record(chain_->free_clusters(first, count));
}

bool FatVolume::remove(DirectoryId directory, std::string_view name) {
  Found found;
  if (!writable_volume() || !find_file(directory, name, found)) {
    return false;
  }
  if (!remove_slots(directory, found.slot, true) || !flushed()) {
    return false;
  }
  if (FatFile* open = file_at(directory, found.slot); open != nullptr) {
    open->lose_entry();  // its clusters go when its last handle closes
    return true;
  }
  return release_chain(found.entry.first_cluster(geometry_.is_fat32()),
                       geometry_.clusters_for(found.entry.size()));
}

bool FatVolume::create(DirectoryId directory, std::string_view name, std::uint8_t attributes,
                       FileId& file) {
  ShortName field;
  if (!writable_volume()) {
    return false;
  }
  if (!name_field_of(name, field) || name == "." || name == "..") {
    return fault_.fail(kPathNotFound);
  }
  const auto stored =
      static_cast<std::uint8_t>((attributes & attribute::kStoredBits) | DirectoryEntry::kArchive);
  const FatTimestamp stamp = now();
  Found found;
  if (find(directory, name, found)) {
    if (found.entry.kind() != SlotKind::kEntry || found.entry.is_directory()) {
      return fault_.fail(kAccessDenied);
    }
    if (!cut_entry_chain(directory, found.slot)) {
      return false;
    }
    DirectoryEntry entry;
    if (!read_entry(directory, found.slot, entry)) {
      return false;
    }
    entry.set_attributes(stored);
    entry.set_word(DirectoryEntry::kWriteDate, stamp.date);
    entry.set_word(DirectoryEntry::kWriteTime, stamp.time);
    entry.set_word(DirectoryEntry::kAccessDate, stamp.date);
    if (!write_entry(directory, found.slot, entry) || !flushed()) {
      return false;
    }
    found.entry = entry;
    return open_found(found, true, file);
  }
  if (fault_.error != kFileNotFound) {
    return false;
  }
  DirectoryEntry entry;
  entry.set_name_field(field);
  entry.set_attributes(stored);
  entry.set_word(DirectoryEntry::kCreationTime, stamp.time);
  entry.set_word(DirectoryEntry::kCreationDate, stamp.date);
  std::array<std::uint8_t, kSlotSize> bytes;
  std::copy(entry.bytes().begin(), entry.bytes().end(), bytes.begin());
  bytes[DirectoryEntry::kCreationTenths] = stamp.tenths;
  entry = DirectoryEntry(bytes);
  entry.set_word(DirectoryEntry::kAccessDate, stamp.date);
  entry.set_word(DirectoryEntry::kWriteTime, stamp.time);
  entry.set_word(DirectoryEntry::kWriteDate, stamp.date);
  std::uint32_t slot = 0;
  if (!add_entry(directory, entry, slot) || !flushed()) {
    return false;
  }
  found = {directory, slot, {}, entry};
  return open_found(found, true, file);
}

// Cuts the file of an existing entry to nothing: the entry first, then its clusters.
bool FatVolume::cut_entry_chain(DirectoryId directory, std::uint32_t slot) {
  if (FatFile* open = file_at(directory, slot); open != nullptr) {
    return shrink(*open, 0);
  }
  DirectoryEntry entry;
  if (!read_entry(directory, slot, entry)) {
    return false;
  }
  const std::uint32_t first = entry.first_cluster(geometry_.is_fat32());
  if (first == 0 && entry.size() == 0) {
    return true;
  }
  const std::uint32_t size = entry.size();
  entry.set_first_cluster(0);
  entry.set_size(0);
  return write_entry(directory, slot, entry) && flushed() && release_chain(first, geometry_.clusters_for(size));
}

// Renames files only; find_file refuses a directory as the source. An existing target file is
// replaced, a new name in the same directory is written in place, and a new directory goes through
// move.
bool FatVolume::rename(DirectoryId from_directory, std::string_view from, DirectoryId to_directory,
                       std::string_view to) {
  Found source;
  ShortName to_name;
  if (!writable_volume() || !find_file(from_directory, from, source)) {
    return false;
  }
  if (!name_field_of(to, to_name) || to == "." || to == "..") {
    return fault_.fail(kPathNotFound);
  }
  Found target;
  if (find(to_directory, to, target)) {
    // Both names lead to the same entry, so there is nothing to change, and going on to replace
    // would remove the file itself.
    if (target.directory == source.directory && target.slot == source.slot) {
      return true;
    }
    if (target.entry.is_directory()) {
      return fault_.fail(kAccessDenied);
    }
    return replace(source, target);
  }
  if (fault_.error != kFileNotFound) {
    return false;
  }
  if (to_directory != from_directory) {
    return move(source, to_directory, to_name);
  }
  DirectoryEntry entry = source.entry;
  entry.set_name_field(to_name);
  // The long name goes first, while the entry still has the short name its checksum was made from.
  // The slot stays the same, so a node of an open file needs no update.
  return remove_slots(from_directory, source.slot, false) &&
         write_entry(from_directory, source.slot, entry) && flushed();
}

// To another directory: a slot there first, then the old entry goes, then the new one is
// written, so that no two entries share the chain even for a moment.
bool FatVolume::move(const Found& source, DirectoryId to_directory, const ShortName& to_name) {
  std::uint32_t slot = 0;
  if (!fault_.record(table_->check_whole(to_directory)) || !fault_.record(fat_->begin_change()) ||
      !free_slot(to_directory, slot) || !flushed()) {
    return false;
  }
  DirectoryEntry entry = source.entry;
  entry.set_name_field(to_name);
  if (!remove_slots(source.directory, source.slot, true) || !flushed() ||
      !write_entry(to_directory, slot, entry) || !flushed()) {
    return false;
  }
  if (FatFile* open = file_at(source.directory, source.slot); open != nullptr) {
    open->follow({to_directory, slot});
  }
  return true;
}

bool FatVolume::replace(const Found& source, const Found& target) {
  FatFile* source_file = file_at(source.directory, source.slot);
  if (source_file != nullptr && !commit_file(*source_file)) {
    return false;
  }
  if (!flushed()) {
    return false;
  }
  DirectoryEntry fresh;
  if (!read_entry(source.directory, source.slot, fresh)) {
    return false;
  }
  const bool fat32 = geometry_.is_fat32();
  const std::uint32_t old_first = target.entry.first_cluster(fat32);
  DirectoryEntry switched = target.entry;
  switched.set_first_cluster(fresh.first_cluster(fat32));
  switched.set_size(fresh.size());
  switched.set_attributes(static_cast<std::uint8_t>(
      fresh.attributes() & ~(DirectoryEntry::kDirectory | DirectoryEntry::kVolumeLabel)));
  for (const std::size_t field :
       {DirectoryEntry::kWriteTime, DirectoryEntry::kWriteDate, DirectoryEntry::kAccessDate}) {
    switched.set_word(field, fresh.word(field));
  }
  // The temporary's entry goes before the target reaches its chain: in the same sector write
  // when both lie in one sector, else flushed first.
  const bool one_sector =
      source.directory == target.directory && source.place.sector == target.place.sector;
  if (!remove_slots(source.directory, source.slot, true) || (!one_sector && !flushed())) {
    return false;
  }
  if (!write_entry(target.directory, target.slot, switched) || !flushed()) {
    return false;
  }
  FatFile* target_file = file_at(target.directory, target.slot);
  if (target_file != nullptr) {
    target_file->lose_entry();  // open handles keep reading the old content
  }
  if (source_file != nullptr) {
    source_file->follow({target.directory, target.slot});
  }
  if (target_file == nullptr) {
    // The replacement is made: a failure here leaves lost clusters.
    release_chain(old_first, geometry_.clusters_for(target.entry.size()));
  }
  return true;
}

// Takes directories too, as it uses find and not find_file.
bool FatVolume::get_attributes(DirectoryId directory, std::string_view name,
                               std::uint8_t& attributes) {
  Found found;
  if (!find(directory, name, found)) {
    return false;
  }
  attributes = found.entry.attributes();
  return true;
}

bool FatVolume::set_attributes(DirectoryId directory, std::string_view name,
                               std::uint8_t attributes) {
  Found found;
  if (!writable_volume() || !find(directory, name, found)) {
    return false;
  }
  DirectoryEntry entry = found.entry;
  entry.set_attributes(static_cast<std::uint8_t>((entry.attributes() & ~attribute::kStoredBits) |
                                                 (attributes & attribute::kStoredBits)));
  return write_entry(directory, found.slot, entry) && flushed();
}

bool FatVolume::flush() {
  bool ok = true;
  for (const auto& file : files_) {
    ok = commit_file(*file) && ok;
  }
  return fault_.record(fat_->settle(fault_.device_failed)) && ok;
}

}  // namespace platform::image
