#include "platform/linux/posix_dos_attribute.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/linux/posix_retry.h"

namespace platform {

namespace {

// getxattrat(2) came with Linux 6.13; the C library may not declare it yet. The call number is
// the same on every architecture that shares the generic system call table.
#if defined(__x86_64__) || defined(__aarch64__) || defined(__riscv)
constexpr long kGetxattratCall = 464;
#else
constexpr long kGetxattratCall = -1;
#endif

// The argument block of getxattrat, as the kernel defines it.
struct XattrArgs {
  std::uint64_t value = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The stored value read by `get(buffer, size)`, which behaves as getxattr does: true with
// has_stored set or clear, false on a real failure.
template <typename Get>
bool read_stored_attribute_with(Get get, HostAttributes& out) {
  char small[256];
  const char* data = small;
  ssize_t length = retry_on_eintr([&] { return get(small, sizeof small); });
  std::string large;
  if (length < 0 && errno == ERANGE) {
    length = retry_on_eintr([&] { return get(nullptr, 0); });
    if (length >= 0) {
      large.resize(static_cast<std::size_t>(length));
      data = large.data();
      length = retry_on_eintr([&] { return get(large.data(), large.size()); });
    }
  }
  if (length < 0) {
    if (is_missing_attribute(errno)) {
      out.has_stored = false;
      return true;
    }
    return false;
  }
  out.has_stored =
      parse_dos_attribute(std::string_view(data, static_cast<std::size_t>(length)), out.stored);
  if (!out.has_stored) {
    out.stored = 0;
  }
  return true;
}

}  // namespace

// Whatever follows the digits (a NUL, Samba's binary blob) is ignored. Only the low byte
// matters, so higher digits may be as many as they like.
bool parse_dos_attribute(std::string_view value, std::uint8_t& out) {
  if (value.size() < 3 || value[0] != '0' || value[1] != 'x' || hex_digit_value(value[2]) < 0) {
    return false;
  }
  unsigned bits = 0;
  for (std::size_t i = 2; i < value.size() && hex_digit_value(value[i]) >= 0; ++i) {
    bits = ((bits << 4) | static_cast<unsigned>(hex_digit_value(value[i]))) & 0xFFu;
  }
  out = static_cast<std::uint8_t>(bits);
  return true;
}

bool is_missing_attribute(int error_number) {
  // EACCES/EPERM: reading user attributes needs read permission on the entry; such an entry
  // simply has no stored value that we can see.
  return error_number == ENODATA || error_number == ENOTSUP || error_number == EACCES ||
         error_number == EPERM;
}

bool read_stored_attribute(int fd, HostAttributes& out) {
  return read_stored_attribute_with(
      [fd](char* buffer, std::size_t size) {
        return ::fgetxattr(fd, kDosAttributeName, buffer, size);
      },
      out);
}

// The stored value of entry `name` in directory `dir_fd`; a link in its place is not followed.
bool read_stored_attribute_at(int dir_fd, const char* name, HostAttributes& out) {
  return read_stored_attribute_with(
      [&](char* buffer, std::size_t size) {
        XattrArgs arguments;
        arguments.value = reinterpret_cast<std::uintptr_t>(buffer);
        arguments.size = static_cast<std::uint32_t>(size);
        return static_cast<ssize_t>(::syscall(kGetxattratCall, dir_fd, name, AT_SYMLINK_NOFOLLOW,
                                              kDosAttributeName, &arguments, sizeof arguments));
      },
      out);
}

// Whether the kernel has getxattrat: one that does refuses a too small argument block with
// EINVAL before it looks at anything else. A kernel without it, or a filter that blocks it,
// answers otherwise.
bool kernel_has_getxattrat() {
  if (kGetxattratCall < 0) {
    return false;
  }
  return ::syscall(kGetxattratCall, AT_FDCWD, "", 0, "", nullptr, std::size_t{0}) == -1 &&
         errno == EINVAL;
}

}  // namespace platform
