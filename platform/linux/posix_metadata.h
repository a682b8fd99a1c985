// What the host stores about a file besides its data, read from and given to open descriptors:
// owner, group, mode and every extended attribute, byte for byte.
#pragma once

#include "platform/folder/host_fs.h"

namespace platform {

// False with errno set on a failure. A file system without extended attributes has none.
bool read_file_metadata(int fd, HostMetadata& out);

// Owner and group first (a change of owner clears set-id bits and file capabilities), then the
// extended attributes: those `metadata` lacks are removed (an access ACL inherited from the
// directory's default ACL, say), the others set; the mode last, so that it is not altered by
// setting an ACL. False with errno set on a failure.
bool give_file_metadata(int fd, const HostMetadata& metadata);

}  // namespace platform
