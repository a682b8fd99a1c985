// A folder drive's replacement of a file by a temporary one, keeping what the host stores
// about the file (folder_drive.h).
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/dos/drive_policy.h"
#include "platform/folder/attributes.h"
#include "platform/folder/folder_drive.h"
#include "platform/folder/host_error.h"

namespace platform {

namespace {

constexpr std::size_t kInPlaceCopyBlock = 64 * 1024;

bool identity_refused(int error_number) {
  return error_number == EPERM || error_number == EACCES || error_number == ENOTSUP;
}

}  // namespace

DosError FolderDrive::replace(const DosDirectory& temporary_directory,
                              const std::string& temporary_name, DriveFile temporary,
                              const DosDirectory& target_directory, const std::string& target_name,
                              ReplacedAttributes attributes) {
  Entry source;
  if (DosError error = resolve_existing(temporary_directory, temporary_name, source);
      error != kNoError) {
    return error;
  }
  Entry destination;
  if (DosError error = resolve_entry(target_directory, target_name, destination);
      error != kNoError) {
    return error;
  }
  return drive_policy::replace_or_rename(
      destination.found != nullptr, source.found->kind == HostKind::kFile,
      source.host_path() == destination.host_path(),
      [&] {
        // Nothing to keep: the new file is as it was made, a plain file no more hidden and
        // system.
        if (DosError error = drop_temporary_mark(source); error != kNoError) {
          return error;
        }
        return rename(temporary_directory, temporary_name, target_directory, target_name);
      },
      [&] { return replace_existing(source, destination, temporary, attributes); });
}

DosError FolderDrive::drop_temporary_mark(const Entry& temporary) {
  HostAttributes host;
  if (!fs_.query(root_, temporary.host_path(), host)) {
    return dos_error_of(fs_.last_errno(), kAccessDenied);
  }
  if (!host.has_stored || (host.stored & attribute::kStoredBits) != kTemporaryAttributes ||
      fs_.store_attributes(root_, temporary.host_path(),
                           stored_attributes(attribute::kArchive, HostKind::kFile))) {
    return kNoError;
  }
  return dos_error_of(fs_.last_errno(), kAccessDenied);
}

// Puts the temporary file `source` (open as `temporary`) in the place of the existing file
// `target`, keeping what the host stores about the target.
DosError FolderDrive::replace_existing(const Entry& source, const Entry& target,
                                       HostHandle temporary, ReplacedAttributes attributes) {
  HostAttributes host;
  if (DosError error = read_only_check(target, host); error != kNoError) {
    return error;
  }
  HostMetadata metadata;
  if (!fs_.read_metadata(root_, target.host_path(), metadata)) {
    return dos_error_of(fs_.last_errno(), kAccessDenied);
  }
  const std::uint8_t old_attributes = dos_attributes(host);
  const std::uint8_t new_attributes =
      attributes == ReplacedAttributes::kKeep ? old_attributes : attribute::kArchive;
  const std::optional<std::uint8_t> changed =
      new_attributes == old_attributes ? std::nullopt : std::optional(new_attributes);
  // Another link would go on naming the old file, and a file the process cannot give the old
  // owner or group would not be the same file to its users.
  bool identity_kept = metadata.links == 1;
  if (identity_kept && !fs_.apply_metadata(temporary, metadata)) {
    if (!identity_refused(fs_.last_errno())) {
      return dos_error_of(fs_.last_errno(), kAccessDenied);
    }
    identity_kept = false;
  }
  if (!identity_kept) {
    return rewrite_in_place(source, target, temporary, changed);
  }
  if (changed && !fs_.store_attributes(root_, source.host_path(),
                                       stored_attributes(*changed, HostKind::kFile))) {
    return dos_error_of(fs_.last_errno(), kAccessDenied);
  }
  cache_.drop(root_, source.parent);
  cache_.drop(root_, target.parent);
  if (!fs_.rename(root_, source.host_path(), target.host_path())) {
    return dos_error_of(fs_.last_errno(), kAccessDenied);
  }
  return kNoError;
}

// Copies the committed temporary file over the target, which keeps its identity. Its room is
// reserved before its first byte changes, so that only an I/O error or a crash can leave it
// part old, part new. The temporary file is then removed; should that fail, the target is new
// all the same.
DosError FolderDrive::rewrite_in_place(const Entry& source, const Entry& target,
                                       HostHandle temporary, std::optional<std::uint8_t> changed) {
  std::int64_t length = 0;
  std::int64_t start = 0;
  if (!fs_.seek(temporary, 0, HostSeek::kEnd, length) ||
      !fs_.seek(temporary, 0, HostSeek::kSet, start)) {
    return dos_error_of(fs_.last_errno(), kReadFault);
  }
  HostHandle host = -1;
  if (!fs_.open(root_, target.host_path(), HostOpenMode::kReadWrite, host)) {
    return dos_error_of(fs_.last_errno(), kAccessDenied);
  }
  DosError error = kNoError;
  if (!fs_.reserve(host, length)) {
    error = dos_error_of(fs_.last_errno(), kWriteFault);
  } else {
    error = copy_over(temporary, host, length);
  }
  if (!fs_.close(host) && error == kNoError) {
    error = dos_error_of(fs_.last_errno(), kWriteFault);
  }
  if (error == kNoError && changed &&
      !fs_.store_attributes(root_, target.host_path(),
                            stored_attributes(*changed, HostKind::kFile))) {
    error = dos_error_of(fs_.last_errno(), kAccessDenied);
  }
  if (error == kNoError) {
    cache_.drop(root_, source.parent);
    fs_.remove(root_, source.host_path());
  }
  return error;
}

// The whole of `from` over the start of `to`, which is then cut to `length` and made durable.
DosError FolderDrive::copy_over(HostHandle from, HostHandle to, std::int64_t length) {
  std::vector<char> block(kInPlaceCopyBlock);
  for (;;) {
    const long got = fs_.read(from, block.data(), block.size());
    if (got < 0) {
      return dos_error_of(fs_.last_errno(), kReadFault);
    }
    if (got == 0) {
      break;
    }
    if (fs_.write(to, block.data(), static_cast<std::size_t>(got)) != got) {
      return dos_error_of(fs_.last_errno(), kWriteFault);
    }
  }
  if (!fs_.truncate(to, length) || !fs_.sync(to)) {
    return dos_error_of(fs_.last_errno(), kWriteFault);
  }
  return kNoError;
}

}  // namespace platform
