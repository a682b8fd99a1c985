#include "platform/nbd/qcow2_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform::nbd {

namespace {

// The fields of the header (all big-endian).
constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kBackingFileOffsetAt = 8;
constexpr std::size_t kCryptMethodAt = 32;
constexpr std::size_t kIncompatibleFeaturesAt = 72;  // version 3 only
constexpr std::uint32_t kMagic = 0x514649fb;         // "QFI\xfb"
constexpr std::size_t kVersion2HeaderBytes = 72;
constexpr std::uint64_t kExternalDataFile = 1u << 2;

std::uint64_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | bytes[at + i];
  }
  return value;
}

}  // namespace

bool qcow2_stands_alone(std::span<const std::uint8_t> header) {
  if (header.size() < kVersion2HeaderBytes || big_endian(header, kMagicAt, 4) != kMagic) {
    return false;
  }
  const std::uint64_t version = big_endian(header, kVersionAt, 4);
  if (version != 2 && version != 3) {
    return false;
  }
  if (big_endian(header, kBackingFileOffsetAt, 8) != 0 || big_endian(header, kCryptMethodAt, 4) != 0) {
    return false;
  }
  if (version == 2) {
    return true;
  }
  return header.size() >= kQcow2HeaderBytes &&
         (big_endian(header, kIncompatibleFeaturesAt, 8) & kExternalDataFile) == 0;
}

bool qcow2_file_stands_alone(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    return false;
  }
  std::vector<std::uint8_t> header(kQcow2HeaderBytes);
  ssize_t count = -1;
  do {
    count = pread(descriptor, header.data(), header.size(), 0);
  } while (count < 0 && errno == EINTR);
  ::close(descriptor);
  header.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return qcow2_stands_alone(header);
}

}  // namespace platform::nbd
