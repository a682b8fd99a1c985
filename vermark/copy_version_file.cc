#include "vermark/copy_version_file.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/replacement_file.h"
#include "platform/runtime/text_file.h"
#include "vermark/version_files.h"

namespace vermark {

namespace {

// The new content, in text mode and in one write, goes to a replacement beside the installed
// file, which takes its place keeping its host name and attributes.
bool replace_installed_file(platform::Dos& dos, std::string_view data) {
  const std::string stored = platform::text_mode_bytes(data);
  platform::ReplacementFile replacement(dos);
  return replacement.begin(kInstalledVersionFile) &&
         dos.write(replacement.handle(), stored.data(), stored.size()) &&
         replacement.keep(platform::ReplacedAttributes::kKeep);
}

}  // namespace

bool copy_version_file(platform::Dos& dos, const InstalledFileHold& installed) {
  if (!installed.usable()) {
    return false;
  }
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
    copied = replace_installed_file(dos, std::string_view(buffer.data(), bytes_read + 1));
  }
  // Only read from: closing it cannot lose anything.
  source.close();
  return copied;
}

}  // namespace vermark
