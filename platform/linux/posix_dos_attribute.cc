#include "platform/linux/posix_dos_attribute.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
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

// The value read by `get(buffer, size)`, which behaves as getxattr does: true with `present`
// set or clear, false on a real failure.
template <typename Get>
bool read_value_with(Get get, std::string& out, bool& present) {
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
    present = false;
    out.clear();
    return is_missing_attribute(errno);
  }
  present = true;
  out.assign(data, static_cast<std::size_t>(length));
  return true;
}

// The same, read as DOS attributes into has_stored and stored.
template <typename Get>
bool read_stored_attribute_with(Get get, HostAttributes& out) {
  std::string value;
  bool present = false;
  if (!read_value_with(get, value, present)) {
    return false;
  }
  const std::optional<std::uint8_t> bits =
      present ? parse_dos_attribute(value) : std::optional<std::uint8_t>();
  out.has_stored = bits.has_value();
  out.stored = bits.value_or(0);
  return true;
}

}  // namespace

bool is_missing_attribute(int error_number) {
  // EACCES/EPERM: reading user attributes needs read permission on the entry; such an entry
  // simply has no stored value that we can see.
  return error_number == ENODATA || error_number == ENOTSUP || error_number == EACCES ||
         error_number == EPERM;
}

bool read_dos_attribute_value(int fd, std::string& out) {
  bool present = false;
  return read_value_with(
      [fd](char* buffer, std::size_t size) {
        return ::fgetxattr(fd, kDosAttributeName, buffer, size);
      },
      out, present);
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
