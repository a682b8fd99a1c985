#include "platform/linux/posix_metadata.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/posix_retry.h"

namespace platform {

namespace {

constexpr mode_t kModeBits = 07777;

// Calls `get(buffer, size)`, which behaves as flistxattr or fgetxattr do, into `out` whatever
// its size, asking again when it grew in between.
template <typename Get>
bool read_variable(Get get, std::string& out) {
  for (;;) {
    const ssize_t size = retry_on_eintr([&] { return get(nullptr, 0); });
    if (size < 0) {
      return false;
    }
    out.resize(static_cast<std::size_t>(size));
    const ssize_t got = retry_on_eintr([&] { return get(out.data(), out.size()); });
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) {
      return false;
    }
  }
}

// The names of the file's extended attributes; none where the file system has no such thing.
bool attribute_names(int fd, std::vector<std::string>& names) {
  std::string list;
  names.clear();
  if (!read_variable(
          [fd](char* buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); }, list)) {
    return errno == ENOTSUP;
  }
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = std::min(list.find('\0', start), list.size());
    if (end > start) {
      names.push_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  return true;
}

bool has_attribute(const HostMetadata& metadata, const std::string& name) {
  return std::any_of(metadata.extended.begin(), metadata.extended.end(),
                     [&](const auto& attribute) { return attribute.first == name; });
}

bool remove_other_attributes(int fd, const HostMetadata& metadata) {
  std::vector<std::string> names;
  if (!attribute_names(fd, names)) {
    return false;
  }
  for (const std::string& name : names) {
    if (!has_attribute(metadata, name) &&
        retry_on_eintr([&] { return ::fremovexattr(fd, name.c_str()); }) != 0 && errno != ENODATA) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool read_file_metadata(int fd, HostMetadata& out) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return false;
  }
  HostMetadata result;
  result.owner = info.st_uid;
  result.group = info.st_gid;
  result.mode = info.st_mode & kModeBits;
  result.links = info.st_nlink;
  std::vector<std::string> names;
  if (!attribute_names(fd, names)) {
    return false;
  }
  for (const std::string& name : names) {
    std::string value;
    if (!read_variable(
            [&](char* buffer, std::size_t size) {
              return ::fgetxattr(fd, name.c_str(), buffer, size);
            },
            value)) {
      if (errno == ENODATA) {
        continue;  // removed since it was listed
      }
      return false;
    }
    result.extended.emplace_back(name, std::move(value));
  }
  out = std::move(result);
  return true;
}

bool give_file_metadata(int fd, const HostMetadata& metadata) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return false;
  }
  if ((info.st_uid != metadata.owner || info.st_gid != metadata.group) &&
      ::fchown(fd, metadata.owner, metadata.group) != 0) {
    return false;
  }
  if (!remove_other_attributes(fd, metadata)) {
    return false;
  }
  for (const auto& attribute : metadata.extended) {
    const std::string& name = attribute.first;
    const std::string& value = attribute.second;
    if (retry_on_eintr(
            [&] { return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0); }) != 0) {
      return false;
    }
  }
  return ::fchmod(fd, static_cast<mode_t>(metadata.mode & kModeBits)) == 0;
}

}  // namespace platform
