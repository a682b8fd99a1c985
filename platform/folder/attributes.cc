#include "platform/folder/attributes.h"

#include "platform/dos/dos_types.h"

namespace platform {

std::uint8_t dos_attributes(const HostAttributes& host) {
  const bool directory = host.kind == HostKind::kDirectory;
  std::uint8_t result = 0;
  if (host.has_stored) {
    result = attribute::stored_bits(host.stored);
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
  auto result = attribute::stored_bits(attributes);
  if (kind == HostKind::kDirectory) {
    result |= attribute::kDirectory;
  }
  return result;
}

}  // namespace platform
