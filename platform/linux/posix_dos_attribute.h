// DOS attributes as the host stores them: the extended attribute user.DOSATTRIB in the forms
// Samba and Wine use (dos_attribute_value.h). Reading never follows a link.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/folder/dos_attribute_value.h"
#include "platform/folder/host_fs.h"

namespace platform {

// The value stored on the open entry `fd` into `out` ("" when there is none); false only on a
// real failure, with errno set.
bool read_dos_attribute_value(int fd, std::string& out);

// Errors that mean "no stored value we can see" rather than a failure.
bool is_missing_attribute(int error_number);

// Whether the kernel offers getxattrat (Linux 6.13 on).
bool kernel_has_getxattrat();

// The stored value into out.has_stored / out.stored: of the open entry `fd`, or of the entry
// `name` in directory `dir_fd` (getxattrat, a link in its place not followed). False only on a
// real failure, with errno set.
bool read_stored_attribute(int fd, HostAttributes& out);
bool read_stored_attribute_at(int dir_fd, const char* name, HostAttributes& out);

}  // namespace platform
