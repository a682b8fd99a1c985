#include "vermark/copy_version_file.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_file.h"
#include "vermark/version_files.h"

namespace vermark {

namespace {

constexpr std::string_view kVersionDirectory = "\\cvn";

// Whether the installed file could be opened for writing now, as cutting it in place would
// need: false for a read-only, locked or directory entry. `exists` tells whether it is there.
bool installed_file_writable(platform::Dos& dos, bool& exists, std::uint8_t& attributes) {
  exists = dos.get_attributes(kInstalledVersionFile, attributes);
  if (!exists) {
    return true;
  }
  if ((attributes & platform::attribute::kDirectory) != 0) {
    return false;
  }
  platform::FileHandle handle = -1;
  if (!dos.open(kInstalledVersionFile, platform::Access::kWrite, platform::Share::kCompatibility,
                handle)) {
    return false;
  }
  return dos.close(handle);
}

// Writes `data` in text mode into the temporary file at `path` in one write and makes it
// durable. The write must take every one of the caller's bytes.
bool write_text(platform::Dos& dos, const std::string& path, const char* data, std::size_t size) {
  platform::TextFile file(dos);
  if (!file.open(path, platform::TextMode::kWrite)) {
    return false;
  }
  std::size_t taken = 0;
  const bool written = file.write(data, size, taken) && taken == size;
  const bool committed = written && dos.commit(file.handle());
  const bool closed = file.close();
  return written && committed && closed;
}

// The new content goes to a temporary file beside the installed one and replaces it by rename.
bool replace_installed_file(platform::Dos& dos, const char* data, std::size_t size) {
  bool exists = false;
  std::uint8_t attributes = 0;
  if (!installed_file_writable(dos, exists, attributes)) {
    return false;
  }
  std::string temporary;
  platform::FileHandle handle = -1;
  if (!dos.create_temporary(kVersionDirectory, temporary, handle)) {
    return false;
  }
  const bool created = dos.close(handle);
  const bool replaced = created && write_text(dos, temporary, data, size) &&
                        (!exists || dos.set_attributes(temporary, attributes)) &&
                        dos.rename(temporary, kInstalledVersionFile);
  if (!replaced) {
    dos.remove(temporary);
  }
  return replaced;
}

}  // namespace

bool copy_version_file(platform::Dos& dos) {
  platform::TextFile source(dos);
  if (!source.open(kDisketteVersionFile, platform::TextMode::kRead)) {
    return false;
  }
  // Room for the Ctrl-Z behind the data.
  std::array<char, kCopyLimit + 1> buffer{};
  std::size_t bytes_read = 0;
  bool copied = source.read(buffer.data(), kCopyLimit, bytes_read) && bytes_read > 0;
  if (copied) {
    buffer[bytes_read] = kCtrlZ;
    copied = replace_installed_file(dos, buffer.data(), bytes_read + 1);
  }
  // Only read from: closing it cannot lose anything.
  source.close();
  return copied;
}

}  // namespace vermark
