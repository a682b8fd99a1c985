#include "platform/image/image_drive.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "platform/dos/drive_policy.h"
#include "platform/image/block_device_range.h"
#include "platform/image/partition_table.h"
#include "platform/image/volume_fault.h"

namespace platform {

namespace {

using image::DirectoryId;
using image::EntryInfo;
using image::FileId;

bool is_directory(const EntryInfo& info) {
  return attribute::is_directory(info.attributes);
}

// DOS names are a dozen characters at most: compared in line, not by a call to memcmp for each.
bool same_dos_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<ImageDrive> ImageDrive::mount(std::shared_ptr<image::BlockDevice> disk,
                                              unsigned partition, bool write_protected,
                                              const std::string& host_root, std::string& problem,
                                              image::Clock clock) {
  image::VolumeExtent extent;
  if (!image::locate_volume(*disk, partition, extent, problem)) {
    return nullptr;
  }
  auto device = std::make_unique<image::BlockDeviceRange>(*disk, extent.first, extent.count);
  std::unique_ptr<image::FatVolume> volume =
      image::FatVolume::mount(*device, write_protected, std::move(clock), problem);
  if (volume == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<ImageDrive>(
      new ImageDrive(std::move(disk), std::move(device), std::move(volume), host_root));
}

ImageDrive::ImageDrive(std::shared_ptr<image::BlockDevice> disk,
                       std::unique_ptr<image::BlockDevice> volume_device,
                       std::unique_ptr<image::FatVolume> volume, std::string host_root)
    : host_root_(std::move(host_root)),
      disk_(std::move(disk)),
      volume_device_(std::move(volume_device)),
      volume_(std::move(volume)) {}

// Nothing is left to report to: a volume that cannot be settled stays marked dirty.
ImageDrive::~ImageDrive() {
  if (unsettled_) {
    volume_->flush();
  }
}

// The depth to which `directory` and the current directory agree.
std::size_t ImageDrive::shared_depth(const DosDirectory& directory) const {
  std::size_t common = 0;
  while (common < directory.size() && common < current_.size() &&
         same_dos_name(directory[common], current_[common])) {
    ++common;
  }
  return common;
}

// One step down: the subdirectory `name` of `id`.
DosError ImageDrive::step_into(DirectoryId& id, const std::string& name) {
  EntryInfo info;
  if (!volume_->look_up(id, name, info)) {
    return volume_error() == kFileNotFound ? kPathNotFound : volume_error();
  }
  if (!is_directory(info)) {
    return kPathNotFound;
  }
  if (info.directory == image::kDamagedDirectory) {
    return kGeneralFailure;
  }
  id = info.directory;
  return kNoError;
}

// From the deepest part of the current directory that `directory` shares with it. Calls about
// the current directory's own entries are given its record itself: known by its address.
DosError ImageDrive::resolve_directory(const DosDirectory& directory, DirectoryId& id) {
  if (&directory == &current_) {
    id = current_ids_.back();
    return kNoError;
  }
  const std::size_t common = shared_depth(directory);
  id = current_ids_[common];
  for (std::size_t i = common; i < directory.size(); ++i) {
    if (DosError error = step_into(id, directory[i]); error != kNoError) {
      return error;
    }
  }
  return kNoError;
}

DosError ImageDrive::resolve_entry(const DosDirectory& directory, const std::string& name,
                                   Entry& out) {
  if (DosError error = resolve_directory(directory, out.directory); error != kNoError) {
    return error;
  }
  out.name = name;
  out.exists = volume_->look_up(out.directory, name, out.info);
  return out.exists || volume_error() == kFileNotFound ? kNoError : volume_error();
}

DosError ImageDrive::resolve_existing(const DosDirectory& directory, const std::string& name,
                                      Entry& out) {
  if (DosError error = resolve_entry(directory, name, out); error != kNoError) {
    return error;
  }
  return out.exists ? kNoError : kFileNotFound;
}

// Whether an existing entry may be written, cut, removed or replaced, as far as the entry
// itself decides it.
DosError ImageDrive::writable_file(const Entry& entry) const {
  return drive_policy::writable_entry(entry.info.attributes);
}

DosError ImageDrive::changeable() const {
  return volume_->write_protected() ? kWriteProtect : kNoError;
}

// Records a change to the volume; the error of the volume when it failed.
DosError ImageDrive::record_change(bool done) {
  unsettled_ = true;
  return done ? kNoError : volume_error();
}

// Every change has reached the device already; a volume that cannot be settled stays dirty,
// and the changes stand as reported. Open files are committed first.
void ImageDrive::end_run() {
  if (unsettled_) {
    unsettled_ = !volume_->flush();
  }
}

DosError ImageDrive::find_directory(const DosDirectory& directory) {
  DirectoryId id = 0;
  return resolve_directory(directory, id);
}

// Only the part below what the directory shares with the current one is found and copied.
DosError ImageDrive::enter_directory(const DosDirectory& directory) {
  if (&directory == &current_) {
    return kNoError;
  }
  const std::size_t common = shared_depth(directory);
  if (common == directory.size()) {  // the current directory or one above it: nothing to find
    current_ids_.resize(common + 1);
    current_.resize(common);
    return kNoError;
  }
  if (common == current_.size() && common + 1 == directory.size()) {  // one step down
    DirectoryId id = current_ids_[common];
    if (DosError error = step_into(id, directory[common]); error != kNoError) {
      return error;
    }
    current_ids_.push_back(id);
    current_.push_back(directory[common]);
    return kNoError;
  }
  std::vector<DirectoryId>& below = entered_ids_;
  below.clear();
  DirectoryId id = current_ids_[common];
  for (std::size_t i = common; i < directory.size(); ++i) {
    if (DosError error = step_into(id, directory[i]); error != kNoError) {
      return error;
    }
    below.push_back(id);
  }
  current_ids_.resize(common + 1);
  current_ids_.insert(current_ids_.end(), below.begin(), below.end());
  current_.resize(common);
  for (std::size_t i = common; i < directory.size(); ++i) {
    current_.push_back(directory[i]);
  }
  return kNoError;
}

DosError ImageDrive::begin_search(const DosDirectory& directory) {
  DirectoryId id = 0;
  return resolve_directory(directory, id);
}

// A search's directory is found by its names once; the cursor keeps it while the volume is
// not written (no directory can have moved or gone).
DosError ImageDrive::search_directory(const DosDirectory& directory, SearchCursor& cursor,
                                      DirectoryId& id) {
  const std::uint64_t mark = volume_->writes() + 1;
  if (cursor.directory_mark == mark) {
    id = static_cast<DirectoryId>(cursor.directory);
    return kNoError;
  }
  if (DosError error = resolve_directory(directory, id); error != kNoError) {
    return error;
  }
  cursor.directory = id;
  cursor.directory_mark = mark;
  return kNoError;
}

DosError ImageDrive::next_entry(const DosDirectory& directory, const SearchFilter& filter,
                                SearchCursor& cursor, FoundEntry& out) {
  DirectoryId id = 0;
  if (DosError error = search_directory(directory, cursor, id); error != kNoError) {
    return error;
  }
  if (cursor.position > std::numeric_limits<std::uint32_t>::max()) {
    return kNoMoreFiles;
  }
  auto slot = static_cast<std::uint32_t>(cursor.position);
  EntryInfo info;
  while (volume_->next_entry(id, slot, info)) {
    if (filter.wants_name(info.name, is_directory(info)) &&
        filter.wants_attributes(info.attributes)) {
      out.name = std::move(info.name);
      out.attribute = info.attributes;
      out.size = info.size;
      cursor.position = slot;
      return kNoError;
    }
  }
  if (volume_error() == kNoMoreFiles) {
    cursor.position = slot;
  }
  return volume_error();
}

// Asked four times in every directory a walk visits: the entry is looked up without making an
// Entry of it (and a copy of its name).
DosError ImageDrive::get_attributes(const DosDirectory& directory, const std::string& name,
                                    std::uint8_t& attributes) {
  DirectoryId id = 0;
  if (DosError error = resolve_directory(directory, id); error != kNoError) {
    return error;
  }
  EntryInfo info;
  if (!volume_->look_up(id, name, info)) {
    return volume_error();
  }
  attributes = info.attributes;
  return kNoError;
}

// The Dos's layout is the slot's name field but for a first byte 0xE5, which a slot holds as
// 0x05 (0xE5 there marks a free slot).
DosError ImageDrive::get_attributes_laid_out(const DosDirectory& directory, const std::string&,
                                             const NameLayout& layout, std::uint8_t& attributes) {
  DirectoryId id = 0;
  if (DosError error = resolve_directory(directory, id); error != kNoError) {
    return error;
  }
  image::ShortName field;
  for (std::size_t i = 0; i < field.size(); ++i) {
    field[i] = static_cast<std::uint8_t>(layout[i]);
  }
  if (field[0] == image::DirectoryEntry::kFreeMark) {
    field[0] = image::DirectoryEntry::kKanjiE5;
  }
  EntryInfo info;
  if (!volume_->look_up(id, field, info)) {
    return volume_error();
  }
  attributes = info.attributes;
  return kNoError;
}

DosError ImageDrive::set_attributes(const DosDirectory& directory, const std::string& name,
                                    std::uint8_t attributes) {
  Entry entry;
  DosError error = resolve_existing(directory, name, entry);
  if (error == kNoError) {
    error = changeable();
  }
  if (error == kNoError) {
    error = record_change(volume_->set_attributes(entry.directory, name, attributes));
  }
  return error;
}

DosError ImageDrive::remove(const DosDirectory& directory, const std::string& name) {
  Entry entry;
  DosError error = resolve_existing(directory, name, entry);
  if (error == kNoError) {
    error = writable_file(entry);
  }
  if (error == kNoError) {
    error = changeable();
  }
  if (error == kNoError) {
    error = record_change(volume_->remove(entry.directory, name));
  }
  if (error == kNoError) {
    forget_temporary(entry.place());
  }
  return error;
}

DosError ImageDrive::rename(const DosDirectory& from_directory, const std::string& from_name,
                            const DosDirectory& to_directory, const std::string& to_name) {
  Entry source;
  if (DosError error = resolve_existing(from_directory, from_name, source); error != kNoError) {
    return error;
  }
  if (is_directory(source.info)) {
    return kAccessDenied;
  }
  Entry target;
  if (DosError error = resolve_entry(to_directory, to_name, target); error != kNoError) {
    return error;
  }
  if (target.exists) {
    if (target.place() == source.place()) {
      return kNoError;
    }
    if (DosError error = writable_file(target); error != kNoError) {
      return error;
    }
  }
  if (DosError error = changeable(); error != kNoError) {
    return error;
  }
  return move_entry(source, target, to_name);
}

// The volume's rename, over an existing target its safe replacement (the opens of the source
// follow it there); a temporary is one no more.
DosError ImageDrive::move_entry(const Entry& source, const Entry& target,
                                const std::string& to_name) {
  const DosError error =
      record_change(volume_->rename(source.directory, source.name, target.directory, to_name));
  if (error == kNoError) {
    forget_temporary(source.place());
  }
  return error;
}

// FAT keeps no owner, mode or link count, so the switch itself keeps all there is; only the
// attribute byte, which the target takes from the temporary, is set first as asked.
DosError ImageDrive::replace(const DosDirectory& temporary_directory,
                             const std::string& temporary_name, DriveFile /*temporary*/,
                             const DosDirectory& target_directory, const std::string& target_name,
                             ReplacedAttributes attributes) {
  Entry source;
  if (DosError error = resolve_existing(temporary_directory, temporary_name, source);
      error != kNoError) {
    return error;
  }
  Entry target;
  if (DosError error = resolve_entry(target_directory, target_name, target); error != kNoError) {
    return error;
  }
  return drive_policy::replace_or_rename(
      target.exists, !is_directory(source.info), source.place() == target.place(),
      [&] {
        // A new file, no more hidden and system as the temporary was.
        if (attribute::stored_bits(source.info.attributes) == kTemporaryAttributes) {
          if (DosError error = record_change(
                  volume_->set_attributes(source.directory, temporary_name, attribute::kArchive));
              error != kNoError) {
            return error;
          }
        }
        return rename(temporary_directory, temporary_name, target_directory, target_name);
      },
      [&] { return replace_existing(source, target, attributes); });
}

// The temporary `source` in the place of the existing file `target`.
DosError ImageDrive::replace_existing(const Entry& source, Entry& target,
                                      ReplacedAttributes attributes) {
  if (DosError error = writable_file(target); error != kNoError) {
    return error;
  }
  if (DosError error = changeable(); error != kNoError) {
    return error;
  }
  const std::uint8_t wanted = attributes == ReplacedAttributes::kKeep
                                  ? attribute::stored_bits(target.info.attributes)
                                  : attribute::kArchive;
  if (attribute::stored_bits(source.info.attributes) != wanted) {
    if (DosError error =
            record_change(volume_->set_attributes(source.directory, source.name, wanted));
        error != kNoError) {
      return error;
    }
  }
  return move_entry(source, target, target.name);
}

void ImageDrive::forget_temporary(const EntryPlace& place) {
  std::erase(temporaries_, place);
}

// The entry at `place` is found by its slot: its name may be any the drive chose.
void ImageDrive::remove_temporary(const EntryPlace& place) {
  std::uint32_t cursor = place.slot;
  EntryInfo info;
  if (volume_->next_entry(place.directory, cursor, info) && info.slot == place.slot &&
      volume_->remove(place.directory, info.name)) {
    unsettled_ = true;
  }
}

// Removed while still open, a temporary keeps its clusters until it is closed here; closing
// the other files commits what they hold, as DosExit would.
void ImageDrive::end_interrupted_run() {
  for (const EntryPlace& place : temporaries_) {
    remove_temporary(place);
  }
  temporaries_.clear();
  for (const ImageOpenFiles::FileNumber id : open_files_.files()) {
    volume_->close(id);
    open_files_.drop(id);
  }
  end_run();
}

}  // namespace platform
