#include "platform/image/image_drive.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "platform/image/block_device_range.h"
#include "platform/image/partition_table.h"
#include "platform/image/volume_fault.h"

namespace platform {

namespace {

using image::DirectoryId;
using image::EntryInfo;
using image::FileId;

bool is_directory(const EntryInfo& info) {
  return (info.attributes & attribute::kDirectory) != 0;
}

bool valid_file(DriveFile file) {
  return file >= 0;
}

FileId file_id(DriveFile file) {
  return static_cast<FileId>(file);
}

}  // namespace

std::unique_ptr<ImageDrive> ImageDrive::mount(std::shared_ptr<image::BlockDevice> disk,
                                              unsigned partition, bool write_protected,
                                              std::string& problem, image::Clock clock) {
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
      new ImageDrive(std::move(disk), std::move(device), std::move(volume)));
}

ImageDrive::ImageDrive(std::shared_ptr<image::BlockDevice> disk,
                       std::unique_ptr<image::BlockDevice> volume_device,
                       std::unique_ptr<image::FatVolume> volume)
    : disk_(std::move(disk)),
      volume_device_(std::move(volume_device)),
      volume_(std::move(volume)) {}

// Nothing is left to report to: a volume that cannot be settled stays marked dirty.
ImageDrive::~ImageDrive() {
  if (unsettled_) {
    volume_->flush();
  }
}

// From the deepest part of the current directory that `directory` shares with it.
DosError ImageDrive::resolve_directory(const DosDirectory& directory, DirectoryId& id) {
  std::size_t common = 0;
  while (common < directory.size() && common < current_.size() &&
         directory[common] == current_[common]) {
    ++common;
  }
  id = current_ids_[common];
  for (std::size_t i = common; i < directory.size(); ++i) {
    EntryInfo info;
    if (!volume_->look_up(id, directory[i], info)) {
      return volume_error() == kFileNotFound ? kPathNotFound : volume_error();
    }
    if (!is_directory(info)) {
      return kPathNotFound;
    }
    id = info.directory;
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
  const bool refused = is_directory(entry.info) || (entry.info.attributes & attribute::kReadOnly);
  return refused ? kAccessDenied : kNoError;
}

DosError ImageDrive::changeable() const {
  return volume_->write_protected() ? image::kWriteProtect : kNoError;
}

// Records a change to the volume; the error of the volume when it failed.
DosError ImageDrive::changed(bool done) {
  unsettled_ = true;
  return done ? kNoError : volume_error();
}

DosError ImageDrive::settle_when_idle(DosError result) {
  if (!open_files_.empty() || !unsettled_) {
    return result;
  }
  // Every change has reached the device already; a volume that cannot be settled stays dirty,
  // and the change stands as reported.
  unsettled_ = !volume_->flush();
  return result;
}

DosError ImageDrive::opened(const Entry& entry, FileId id, Access access, Share share,
                            DriveFile& file) {
  open_files_.add(id, entry.place(), access, share);
  file = static_cast<DriveFile>(id);
  return kNoError;
}

// Makes the new file of `entry`, which does not exist yet.
DosError ImageDrive::make_file(const Entry& entry, Access access, Share share, DriveFile& file) {
  if (DosError error = changeable(); error != kNoError) {
    return error;
  }
  FileId id = 0;
  if (DosError error = changed(volume_->create(entry.directory, entry.name, 0, id));
      error != kNoError) {
    return error;
  }
  Entry made = entry;
  if (!volume_->look_up(entry.directory, entry.name, made.info)) {
    const DosError error = volume_error();
    volume_->close(id);
    return error;
  }
  return opened(made, id, access, share, file);
}

DosError ImageDrive::find_directory(const DosDirectory& directory) {
  DirectoryId id = 0;
  return resolve_directory(directory, id);
}

DosError ImageDrive::enter_directory(const DosDirectory& directory) {
  std::vector<DirectoryId> ids{image::kRootDirectory};
  for (std::size_t depth = 1; depth <= directory.size(); ++depth) {
    DirectoryId id = 0;
    const DosDirectory leading(directory.begin(), directory.begin() + static_cast<long>(depth));
    if (DosError error = resolve_directory(leading, id); error != kNoError) {
      return error;
    }
    ids.push_back(id);
  }
  current_ = directory;
  current_ids_ = std::move(ids);
  return kNoError;
}

DosError ImageDrive::begin_search(const DosDirectory& directory) {
  DirectoryId id = 0;
  return resolve_directory(directory, id);
}

DosError ImageDrive::next_entry(const DosDirectory& directory, const SearchFilter& filter,
                                SearchCursor& cursor, FoundEntry& out) {
  DirectoryId id = 0;
  if (DosError error = resolve_directory(directory, id); error != kNoError) {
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

DosError ImageDrive::get_attributes(const DosDirectory& directory, const std::string& name,
                                    std::uint8_t& attributes) {
  Entry entry;
  if (DosError error = resolve_existing(directory, name, entry); error != kNoError) {
    return error;
  }
  attributes = entry.info.attributes;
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
    error = changed(volume_->set_attributes(entry.directory, name, attributes));
  }
  return settle_when_idle(error);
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
    error = changed(volume_->remove(entry.directory, name));
  }
  if (error == kNoError) {
    open_files_.entry_removed(entry.place());
  }
  return settle_when_idle(error);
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
  DosError error = changed(volume_->rename(source.directory, from_name, target.directory, to_name));
  if (error == kNoError && !target.exists && target.directory != source.directory) {
    target.exists = volume_->look_up(target.directory, to_name, target.info);
    error = target.exists ? kNoError : volume_error();
  }
  if (error == kNoError && target.exists) {
    open_files_.entry_moved(source.place(), target.place());
  }
  return settle_when_idle(error);
}

DosError ImageDrive::open(const DosDirectory& directory, const std::string& name, Access access,
                          Share share, DriveFile& file) {
  Entry entry;
  if (DosError error = resolve_existing(directory, name, entry); error != kNoError) {
    return error;
  }
  if (is_directory(entry.info)) {
    return kAccessDenied;
  }
  const bool writing = access != Access::kRead;
  if (writing) {
    if (DosError error = writable_file(entry); error != kNoError) {
      return error;
    }
    if (DosError error = changeable(); error != kNoError) {
      return error;
    }
  }
  if (DosError error = open_files_.check(entry.place(), access, share); error != kNoError) {
    return error;
  }
  FileId id = 0;
  if (!volume_->open(entry.directory, name, writing, id)) {
    return volume_error();
  }
  return opened(entry, id, access, share, file);
}

// An existing file is cut only once its share claims are known to be free, so a file another
// open denies writing to stays whole; it then has a created file's attributes.
DosError ImageDrive::create(const DosDirectory& directory, const std::string& name,
                            DriveFile& file) {
  Entry entry;
  if (DosError error = resolve_entry(directory, name, entry); error != kNoError) {
    return error;
  }
  if (!entry.exists) {
    return make_file(entry, Access::kReadWrite, Share::kCompatibility, file);
  }
  if (DosError error = writable_file(entry); error != kNoError) {
    return error;
  }
  if (DosError error = open_files_.check(entry.place(), Access::kReadWrite, Share::kCompatibility);
      error != kNoError) {
    return error;
  }
  if (DosError error = changeable(); error != kNoError) {
    return error;
  }
  FileId id = 0;
  if (DosError error = changed(volume_->create(entry.directory, name, 0, id)); error != kNoError) {
    return error;
  }
  return opened(entry, id, Access::kReadWrite, Share::kCompatibility, file);
}

DosError ImageDrive::create_new(const DosDirectory& directory, const std::string& name,
                                Access access, Share share, DriveFile& file) {
  Entry entry;
  if (DosError error = resolve_entry(directory, name, entry); error != kNoError) {
    return error;
  }
  return entry.exists ? kFileExists : make_file(entry, access, share, file);
}

DosError ImageDrive::create_temporary(const DosDirectory& directory, std::string& name,
                                      DriveFile& file) {
  for (int attempt = 0; attempt < TemporaryNames::kTries; ++attempt) {
    Entry entry;
    if (DosError error = resolve_entry(directory, temporary_names_.next(), entry);
        error != kNoError) {
      return error;
    }
    if (entry.exists) {
      continue;
    }
    if (DosError error = make_file(entry, Access::kReadWrite, Share::kCompatibility, file);
        error != kNoError) {
      return error;
    }
    name = entry.name;
    return kNoError;
  }
  return kAccessDenied;
}

DosError ImageDrive::read(DriveFile file, void* buffer, std::size_t count,
                          std::size_t& bytes_read) {
  if (!valid_file(file)) {
    return kInvalidHandle;
  }
  const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer), count);
  return volume_->read(file_id(file), bytes, bytes_read) ? kNoError : volume_error();
}

DosError ImageDrive::write(DriveFile file, const void* buffer, std::size_t count) {
  if (!valid_file(file)) {
    return kInvalidHandle;
  }
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buffer), count);
  return changed(volume_->write(file_id(file), bytes));
}

// A position outside what a FAT file can have (before its start, past 4 GiB) is refused.
DosError ImageDrive::seek(DriveFile file, std::int64_t offset, SeekOrigin origin,
                          std::int64_t& position) {
  std::uint32_t base = 0;
  const bool known =
      valid_file(file) && (origin == SeekOrigin::kStart ||
                           (origin == SeekOrigin::kCurrent ? volume_->position(file_id(file), base)
                                                           : volume_->size(file_id(file), base)));
  if (!known) {
    return kInvalidHandle;
  }
  const std::int64_t wanted = std::int64_t{base} + offset;
  if (wanted < 0 || wanted > std::numeric_limits<std::uint32_t>::max()) {
    return kGeneralFailure;
  }
  if (!volume_->seek(file_id(file), static_cast<std::uint32_t>(wanted))) {
    return volume_error();
  }
  position = wanted;
  return kNoError;
}

DosError ImageDrive::truncate_here(DriveFile file) {
  return valid_file(file) ? changed(volume_->cut(file_id(file))) : kInvalidHandle;
}

DosError ImageDrive::commit(DriveFile file) {
  if (!valid_file(file)) {
    return kInvalidHandle;
  }
  return volume_->commit(file_id(file)) ? kNoError : volume_error();
}

DosError ImageDrive::close(DriveFile file) {
  if (!valid_file(file)) {
    return kInvalidHandle;
  }
  const DosError error = volume_->close(file_id(file)) ? kNoError : volume_error();
  open_files_.drop(file_id(file));
  return settle_when_idle(error);
}

}  // namespace platform
