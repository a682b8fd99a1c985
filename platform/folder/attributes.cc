#include "platform/folder/attributes.h"

#include "platform/dos/dos_types.h"

namespace platform {

std::uint8_t dos_attributes(const HostAttributes& host) {
  const bool directory = host.kind == HostKind::kDirectory;
  std::uint8_t result = 0;
  if (host.has_stored) {
    result = static_cast<std::uint8_t>(host.stored & kStoredAttributeBits);
  } else if (!directory) {
    result = attribute::kArchive;
  }
  if (directory) {
    result |= attribute::kDirectory;
  } else if (!host.owner_writable) {
    result |= attribute::kReadOnly;
  }
  return result;
}

std::uint8_t stored_attributes(std::uint8_t attributes, HostKind kind) {
  auto result = static_cast<std::uint8_t>(attributes & kStoredAttributeBits);
  if (kind == HostKind::kDirectory) {
    result |= attribute::kDirectory;
  }
  return result;
}

}  // namespace platform
