#include "platform/folder/host_error.h"

#include <cerrno>

namespace platform {

DosError dos_error_of(int error_number, DosError fallback) {
  switch (error_number) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
    case EXDEV:
      return kAccessDenied;
    case EEXIST:
      return kFileExists;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    default:
      return fallback;
  }
}

DosError directory_error(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR
             ? kPathNotFound
             : dos_error_of(error_number, kGeneralFailure);
}

}  // namespace platform
