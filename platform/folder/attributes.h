// DOS attributes made from what the host stores about an entry, and the value to store back.
#pragma once

#include <cstdint>

#include "platform/dos/dos_types.h"
#include "platform/folder/host_fs.h"

namespace platform {

// The directory bit follows the host kind; a file whose owner write bit is clear is read-only;
// without a stored value a directory reads 0x10 and a file 0x20 (archive).
std::uint8_t dos_attributes(const HostAttributes& host);

// The value to store for `attributes` on an entry of `kind` (the directory bit from the kind).
std::uint8_t stored_attributes(std::uint8_t attributes, HostKind kind);

}  // namespace platform
