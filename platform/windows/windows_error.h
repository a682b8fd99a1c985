// Win32 errors as the layers above see them. A HostFs reports errno values (host_fs.h), so a
// Win32 error (GetLastError) is mapped to one here, in one place; the Win32 error behind each
// errno value is remembered, so that the trace names the host error by its Windows name
// ("ERROR_SHARING_VIOLATION") rather than by the errno value it was mapped to.
#pragma once

#include <string>

namespace platform::windows {

// The errno value for `win32_error`, which is remembered for error_name(); EIO for an error
// with no closer meaning.
int errno_of(unsigned long win32_error);
// errno_of(GetLastError()).
int errno_of_last_error();
// The Windows name of the Win32 error last mapped to `error_number` ("ERROR_ACCESS_DENIED"),
// else the errno value's own name ("EINVAL"), else the number.
std::string error_name(int error_number);
// "ERROR_FILE_NOT_FOUND", or "Win32 error N" for an error without a name here.
std::string win32_error_name(unsigned long win32_error);

}  // namespace platform::windows
