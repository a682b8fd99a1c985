#include "platform/folder/host_error.h"

#include <cerrno>

#include "platform/process/trace.h"

namespace platform {

namespace {

DosError dos_error_for_errno(int error_number, DosError fallback) {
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

}  // namespace

// The host's errno is noted for the trace here, where the host call failed.
DosError dos_error_of(int error_number, DosError fallback) {
  const DosError error = dos_error_for_errno(error_number, fallback);
  trace::note_host_error(error_number, error);
  return error;
}

DosError directory_error(int error_number) {
  const DosError error = error_number == ENOENT || error_number == ENOTDIR
                             ? kPathNotFound
                             : dos_error_for_errno(error_number, kGeneralFailure);
  trace::note_host_error(error_number, error);
  return error;
}

}  // namespace platform
