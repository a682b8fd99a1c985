// FolderDrive (folder_drive.h): its open files, which are host files.
#include "platform/folder/folder_drive.h"
#include "platform/folder/host_error.h"

namespace platform {

namespace {

HostSeek host_origin(SeekOrigin origin) {
  switch (origin) {
    case SeekOrigin::kStart:
      return HostSeek::kSet;
    case SeekOrigin::kCurrent:
      return HostSeek::kCurrent;
    case SeekOrigin::kEnd:
      break;
  }
  return HostSeek::kEnd;
}

}  // namespace

DosError FolderDrive::read(DriveFile file, void* buffer, std::size_t count,
                           std::size_t& bytes_read) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < count) {
    const long got = fs_.read(file, bytes + total, count - total);
    if (got < 0) {
      return dos_error_of(fs_.last_errno(), kReadFault);
    }
    if (got == 0) {
      break;
    }
    total += static_cast<std::size_t>(got);
  }
  bytes_read = total;
  return kNoError;
}

DosError FolderDrive::write(DriveFile file, const void* buffer, std::size_t count) {
  const long written = fs_.write(file, buffer, count);
  if (written < 0) {
    return dos_error_of(fs_.last_errno(), kWriteFault);
  }
  return static_cast<std::size_t>(written) == count ? kNoError : kWriteFault;
}

DosError FolderDrive::seek(DriveFile file, std::int64_t offset, SeekOrigin origin,
                           std::int64_t& position) {
  if (!fs_.seek(file, offset, host_origin(origin), position)) {
    return dos_error_of(fs_.last_errno(), kGeneralFailure);
  }
  return kNoError;
}

DosError FolderDrive::truncate_here(DriveFile file) {
  std::int64_t position = 0;
  if (!fs_.seek(file, 0, HostSeek::kCurrent, position) || !fs_.truncate(file, position)) {
    return dos_error_of(fs_.last_errno(), kWriteFault);
  }
  return kNoError;
}

DosError FolderDrive::commit(DriveFile file) {
  return fs_.sync(file) ? kNoError : dos_error_of(fs_.last_errno(), kWriteFault);
}

DosError FolderDrive::mark_temporary(DriveFile file) {
  const auto path = open_paths_.find(file);
  if (path == open_paths_.end()) {
    return kInvalidHandle;
  }
  return fs_.mark_temporary(root_, path->second) ? kNoError
                                                 : dos_error_of(fs_.last_errno(), kGeneralFailure);
}

DosError FolderDrive::close(DriveFile file) {
  open_paths_.erase(file);
  return fs_.close(file) ? kNoError : dos_error_of(fs_.last_errno(), kWriteFault);
}

}  // namespace platform
