#include "tests/support/image_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <regex>
#include <sstream>

namespace image_tests {

bool have_tools(const std::vector<std::string>& tools) {
  for (const std::string& tool : tools) {
    int status = 0;
    run("command -v " + tool + " || test -x /usr/sbin/" + tool + " || test -x /sbin/" + tool,
        &status);
    if (status != 0) {
      return false;
    }
  }
  return true;
}

std::string run(const std::string& command, int* status) {
  const std::string full =
      "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
  std::string output;
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) {
      *status = -1;
    }
    return output;
  }
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, count);
  }
  const int result = pclose(pipe);
  if (status != nullptr) {
    *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  }
  return output;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

ScratchFolder::ScratchFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/fatXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (mkdtemp(name.data()) != nullptr) {
    root_ = name.data();
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  if (!root_.empty()) {
    std::filesystem::remove_all(root_, ignored);
  }
}

std::vector<ImageKind> image_kinds() {
  return {
      {12, 512, 1440, "Fat12Sector512"},  {12, 4096, 8192, "Fat12Sector4096"},
      {16, 512, 16384, "Fat16Sector512"}, {16, 4096, 131072, "Fat16Sector4096"},
      {32, 512, 40000, "Fat32Sector512"}, {32, 4096, 300000, "Fat32Sector4096"},
  };
}

bool make_image(const std::string& path, const ImageKind& kind, const std::string& extra) {
  int status = 0;
  run("mkfs.fat -C -F " + std::to_string(kind.fat_bits) + " -S " +
          std::to_string(kind.sector_size) + " -s 1 " + extra + " " + shell_quoted(path) + " " +
          std::to_string(kind.kilobytes),
      &status);
  return status == 0;
}

bool make_partitioned_disk(const std::string& path, const std::string& size,
                           const std::string& layout) {
  const std::string script = path + ".layout";
  write_file(script, std::vector<std::uint8_t>(layout.begin(), layout.end()));
  int status = 0;
  run("truncate -s " + size + " " + shell_quoted(path) + " && sfdisk -q " + shell_quoted(path) +
          " < " + shell_quoted(script),
      &status);
  std::remove(script.c_str());
  return status == 0;
}

bool format_partition(const std::string& path, unsigned start, unsigned kilobytes, int fat_bits) {
  int status = 0;
  run("mkfs.fat -F " + std::to_string(fat_bits) + " --offset " + std::to_string(start) + " " +
          shell_quoted(path) + " " + std::to_string(kilobytes),
      &status);
  return status == 0;
}

bool mtools(const std::string& tool, const std::string& image, const std::string& arguments,
            std::string* output) {
  int status = 0;
  const std::string text = run(tool + " -i " + shell_quoted(image) + " " + arguments, &status);
  if (output != nullptr) {
    *output = text;
  }
  return status == 0;
}

// In one read: byte by byte, a large image takes seconds in an unoptimised build.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> patterned_bytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

std::vector<std::string> fsck_findings(const std::string& path) {
  int status = 0;
  const std::string output = run("fsck.fat -n " + shell_quoted(path), &status);
  std::vector<std::string> findings;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const bool version = line.rfind("fsck.fat ", 0) == 0;
    const bool summary =
        line.find(" files, ") != std::string::npos && line.find(" clusters") != std::string::npos;
    if (!version && !summary && !line.empty()) {
      findings.push_back(line);
    }
  }
  if (status != 0 && findings.empty()) {
    findings.push_back("fsck.fat exit status " + std::to_string(status));
  }
  return findings;
}

namespace {

// fsck.fat reports a chain longer than its entry's size as "cluster chain length is > N
// bytes" (N: the clusters the size needs) and one shorter than the size without the ">": only
// the longer chain is a crash's leftover.
bool is_chain_longer_than_size(const std::string& line) {
  static const std::regex chain_length(
      "\\s*File size is ([0-9]+) bytes, cluster chain length is (> )?([0-9]+) bytes\\.");
  std::smatch match;
  return std::regex_match(line, match, chain_length) &&
         (match[2].matched || std::stoull(match[3].str()) > std::stoull(match[1].str()));
}

}  // namespace

std::vector<std::string> findings_beyond_crash(const std::vector<std::string>& findings) {
  static const std::regex allowed(
      "(Dirty bit is set\\..*|\\s*Automatically removing dirty bit\\.|"
      "There are differences between boot sector and its backup\\.|"
      "This is mostly harmless\\. Differences: \\(offset:original/backup\\)|"
      "\\s*(37|65):0[01]/0[01]|\\s*Not automatically fixing this\\.|"
      "FATs differ but appear to be intact\\.|\\s*Using first FAT\\.|"
      "FATs differ - using first FAT\\.|"
      "Free cluster summary uninitialized \\(should be [0-9]+\\)|"
      "Reclaimed [0-9]+ unused clusters? \\([0-9]+ bytes\\)( in [0-9]+ chains?)?\\.|"
      "Leaving filesystem unchanged\\.|"
      "/.*|\\s*Truncating file to [0-9]+ bytes\\.)");
  std::vector<std::string> beyond;
  for (const std::string& finding : findings) {
    if (!std::regex_match(finding, allowed) && !is_chain_longer_than_size(finding)) {
      beyond.push_back(finding);
    }
  }
  return beyond;
}

constexpr std::size_t kStateUnit = 512;

StateFile::StateFile(const std::string& path, const std::vector<std::uint8_t>& base)
    : path_(path), base_(base), shown_(base) {
  write_file(path, base);
}

void StateFile::show(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint64_t> units(std::min(image.size(), shown_.size()) / kStateUnit);
  std::iota(units.begin(), units.end(), 0);
  show(image, units);
}

void StateFile::show(const std::vector<std::uint8_t>& image, std::span<const std::uint64_t> units) {
  std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
  for (const std::uint64_t unit : units) {
    const std::size_t at = unit * kStateUnit;
    if (at + kStateUnit <= image.size()) {
      update(file, at, image.data() + at, kStateUnit);
    }
  }
}

void StateFile::show(const test_doubles::OverlayBlockDevice& overlay) {
  const std::size_t size = overlay.sector_size();
  // The sectors the last overlay showed go back to the base unless this one wrote them too.
  std::set<std::uint64_t> sectors = std::move(overlaid_);
  overlaid_.clear();
  for (const auto& [sector, bytes] : overlay.written()) {
    sectors.insert(sector);
    overlaid_.insert(sector);
  }
  std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
  for (const std::uint64_t sector : sectors) {
    const auto written = overlay.written().find(sector);
    const std::size_t at = sector * size;
    if (at + size <= base_.size()) {
      update(file, at, written != overlay.written().end() ? written->second.data() : &base_[at],
             size);
    }
  }
}

void StateFile::update(std::fstream& file, std::size_t at, const std::uint8_t* bytes,
                       std::size_t count) {
  if (at + count <= shown_.size() && std::memcmp(bytes, shown_.data() + at, count) != 0) {
    file.seekp(static_cast<std::streamoff>(at));
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    std::memcpy(shown_.data() + at, bytes, count);
  }
}

platform::image::LocalTime test_time() {
  return {2024, 6, 15, 13, 45, 31};
}

MountedImage mount_memory(std::vector<std::uint8_t> bytes, bool write_protected) {
  MountedImage mounted;
  mounted.device = std::make_unique<test_doubles::MemoryBlockDevice>(std::move(bytes));
  std::string problem;
  mounted.volume =
      platform::image::FatVolume::mount(*mounted.device, write_protected, test_time, problem);
  EXPECT_NE(mounted.volume, nullptr) << problem;
  return mounted;
}

MountedFile mount_file(const std::string& path) {
  MountedFile mounted;
  std::string problem;
  mounted.device = platform::ImageFileDevice::open(path, problem);
  EXPECT_NE(mounted.device, nullptr) << problem;
  if (mounted.device != nullptr) {
    mounted.volume = platform::image::FatVolume::mount(
        *mounted.device, mounted.device->write_protected(), test_time, problem);
    EXPECT_NE(mounted.volume, nullptr) << problem;
  }
  return mounted;
}

bool read_whole(platform::image::FatVolume& volume, platform::image::DirectoryId directory,
                const std::string& name, std::vector<std::uint8_t>& content) {
  platform::image::FileId file = 0;
  if (!volume.open(directory, name, false, file)) {
    return false;
  }
  content.clear();
  std::vector<std::uint8_t> buffer(7000);  // not a multiple of any sector size
  bool ok = true;
  for (;;) {
    std::size_t done = 0;
    if (!volume.read(file, buffer, done)) {
      ok = false;
      break;
    }
    if (done == 0) {
      break;
    }
    content.insert(content.end(), buffer.begin(), buffer.begin() + static_cast<long>(done));
  }
  return volume.close(file) && ok;
}

bool write_whole(platform::image::FatVolume& volume, platform::image::DirectoryId directory,
                 const std::string& name, const std::vector<std::uint8_t>& content,
                 std::size_t piece) {
  platform::image::FileId file = 0;
  if (!volume.create(directory, name, 0, file)) {
    return false;
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < content.size(); done += piece) {
    const std::size_t count = std::min(piece, content.size() - done);
    ok = volume.write(file, std::span(content).subspan(done, count));
  }
  return volume.close(file) && ok;
}

}  // namespace image_tests
