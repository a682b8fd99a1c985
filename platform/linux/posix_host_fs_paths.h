// What the sources of PosixHostFs share about paths and entries: the only paths it takes are
// '/'-joined host names below a root, and an entry is known by its device and inode.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace platform {

// Paths come from the drive model as '/'-joined host names; anything else is refused so that
// "." or ".." can never take a look-up anywhere unexpected.
inline bool is_plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; });
}

inline bool is_relative_path(const std::string& path) {
  if (path.empty()) {
    return true;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (!is_plain_component(std::string_view(path).substr(start, end - start))) {
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
    start = slash + 1;
  }
}

// A path's directory ("" for the root) and its last component.
struct SplitPath {
  std::string_view parent;
  std::string_view name;
};

inline SplitPath split_last(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {{}, path};
  }
  return {path.substr(0, slash), path.substr(slash + 1)};
}

inline bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace platform
