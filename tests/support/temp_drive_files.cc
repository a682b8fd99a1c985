// What a temporary drive does alike on every host: laying out and reading back files through
// the standard library, the paths of the built programs, the byte builders.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/temp_drive.h"

namespace test_support {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A path the build gave: under Wine a Windows program sees the build host's "/x" as "Z:/x".
std::string build_host_path(const std::string& path) {
#ifdef _WIN32
  return path.starts_with('/') ? "Z:" + path : path;
#else
  return path;
#endif
}

}  // namespace

std::string TempDrive::host_path(std::string_view relative) const {
  return relative.empty() ? root_ : root_ + "/" + std::string(relative);
}

void TempDrive::write_file(std::string_view relative, std::string_view contents) const {
  const fs::path path = host_path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) {
    fail("write " + path.string());
  }
}

void TempDrive::make_directory(std::string_view relative) const {
  fs::create_directories(host_path(relative));
}


void TempDrive::remove(std::string_view relative) const {
  std::error_code ignored;
  fs::remove_all(host_path(relative), ignored);
}


std::optional<Bytes> TempDrive::read_file(std::string_view relative) const {
  std::ifstream in(host_path(relative), std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> TempDrive::list(std::string_view relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(host_path(relative))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}


std::vector<std::pair<std::string, Bytes>> TempDrive::snapshot() const {
  std::vector<std::pair<std::string, Bytes>> files;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
      const std::string relative = fs::relative(it->path(), root_).generic_string();
      files.emplace_back(relative, read_file(relative).value_or("<unreadable>"));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}


std::string unvxplex_path() {
  return build_host_path(UNVXPLEX_PATH);
}
std::string vermark_path() {
  return build_host_path(VERMARK_PATH);
}
std::string cvnsync_path() {
  return build_host_path(CVNSYNC_PATH);
}
std::string source_dir() {
  return build_host_path(SOURCE_DIR);
}

void put_u16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  if (bytes.size() < offset + 2) {
    bytes.resize(offset + 2, '\0');
  }
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

std::uint16_t get_u16(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

Bytes padded(std::string_view text, std::size_t width, char pad) {
  Bytes out(text.substr(0, std::min(text.size(), width)));
  out.resize(width, pad);
  return out;
}

}  // namespace test_support
