// ImageDrive (image_drive.h): its open files, which are the volume's.
#include <limits>
#include <optional>
#include <span>

#include "platform/dos/drive_policy.h"
#include "platform/image/image_drive.h"

namespace platform {

namespace {

using image::FileId;

bool valid_file(DriveFile file) {
  return file >= 0;
}

FileId file_id(DriveFile file) {
  return static_cast<FileId>(file);
}

}  // namespace

// Makes the new file of `entry`, which does not exist yet.
DosError ImageDrive::make_file(const Entry& entry, Access access, Share share, DriveFile& file,
                               std::uint8_t attributes) {
  if (DosError error = changeable(); error != kNoError) {
    return error;
  }
  FileId id = 0;
  if (DosError error = record_change(volume_->create(entry.directory, entry.name, attributes, id));
      error != kNoError) {
    return error;
  }
  return add_open_file(id, access, share, file);
}

DosError ImageDrive::add_open_file(FileId id, Access access, Share share, DriveFile& file) {
  open_files_.add(id, access, share);
  file = static_cast<DriveFile>(id);
  return kNoError;
}

DosError ImageDrive::open(const DosDirectory& directory, const std::string& name, Access access,
                          Share share, DriveFile& file) {
  Entry entry;
  if (DosError error = resolve_existing(directory, name, entry); error != kNoError) {
    return error;
  }
  if (attribute::is_directory(entry.info.attributes)) {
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
  if (DosError error = open_files_.check(*volume_, entry.place(), access, share); error != kNoError) {
    return error;
  }
  FileId id = 0;
  if (!volume_->open(entry.directory, name, writing, id)) {
    return volume_error();
  }
  return add_open_file(id, access, share, file);
}

// An existing file is cut only once its share claims are known to be free, so a file another
// open denies writing to stays whole; it then has a created file's attributes.
DosError ImageDrive::create(const DosDirectory& directory, const std::string& name, Share share,
                            DriveFile& file) {
  Entry entry;
  if (DosError error = resolve_entry(directory, name, entry); error != kNoError) {
    return error;
  }
  if (!entry.exists) {
    return make_file(entry, Access::kReadWrite, share, file);
  }
  if (DosError error = writable_file(entry); error != kNoError) {
    return error;
  }
  if (DosError error = open_files_.check(*volume_, entry.place(), Access::kReadWrite, share);
      error != kNoError) {
    return error;
  }
  if (DosError error = changeable(); error != kNoError) {
    return error;
  }
  FileId id = 0;
  if (DosError error = record_change(volume_->create(entry.directory, name, 0, id));
      error != kNoError) {
    return error;
  }
  return add_open_file(id, Access::kReadWrite, share, file);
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
  bool swept = false;
  return drive_policy::make_under_temporary_name(temporary_names_, [&](const std::string& next) {
    Entry entry;
    if (DosError error = resolve_entry(directory, next, entry); error != kNoError) {
      return error;
    }
    if (!swept) {
      remove_leftovers(entry.directory);
      swept = true;
    }
    if (entry.exists && !volume_->look_up(entry.directory, entry.name, entry.info)) {
      entry.exists = false;  // the name was a leftover's
    }
    if (entry.exists) {
      return kFileExists;
    }
    if (DosError error =
            make_file(entry, Access::kReadWrite, Share::kDenyReadWrite, file, kTemporaryAttributes);
        error != kNoError) {
      return error;
    }
    name = entry.name;
    return mark_temporary(file);
  });
}

DosError ImageDrive::mark_temporary(DriveFile file) {
  const std::optional<EntryPlace> place =
      valid_file(file) ? volume_->place_of(file_id(file)) : std::nullopt;
  if (!place) {
    return kInvalidHandle;
  }
  temporaries_.push_back(*place);
  return kNoError;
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
  return record_change(volume_->write(file_id(file), bytes));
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
  return valid_file(file) ? record_change(volume_->cut(file_id(file))) : kInvalidHandle;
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
  return error;
}

}  // namespace platform
