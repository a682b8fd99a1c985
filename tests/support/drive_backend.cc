#include "tests/support/drive_backend.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "tests/support/image_tools.h"
#include "tests/support/nbd_tools.h"

namespace test_support {

namespace {

namespace fs = std::filesystem;
using image_tests::mtools;
using image_tests::shell_quoted;

constexpr const char* kDosAttributeName = "user.DOSATTRIB";
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kArchive = 0x20;
constexpr std::uint8_t kStoredBits = kReadOnly | kHidden | kSystem | kArchive;

std::uint8_t plain_attributes(bool directory) {
  return directory ? 0 : kArchive;
}

// What DOS sees of a host entry's attributes, as the folder drive reads them.
std::uint8_t folder_attributes(const fs::path& path, bool directory) {
  std::uint8_t bits = plain_attributes(directory);
  char value[64] = {};
  const ssize_t size = ::lgetxattr(path.c_str(), kDosAttributeName, value, sizeof value - 1);
  if (size > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    bits = static_cast<std::uint8_t>(std::strtoul(value + 2, nullptr, 16) & kStoredBits);
  }
  const fs::perms owner_write = fs::status(path).permissions() & fs::perms::owner_write;
  if (!directory && owner_write == fs::perms::none) {
    bits |= kReadOnly;
  }
  return bits;
}

std::string mattrib_flags(std::uint8_t bits) {
  std::string flags;
  const std::pair<std::uint8_t, char> letters[] = {
      {kReadOnly, 'r'}, {kHidden, 'h'}, {kSystem, 's'}, {kArchive, 'a'}};
  for (const auto& [bit, letter] : letters) {
    flags += std::string((bits & bit) != 0 ? " +" : " -") + letter;
  }
  return flags;
}

std::string mkfs_command(int fat_bits, bool diskette, const std::string& image) {
  std::string size = diskette         ? "1440"
                     : fat_bits == 12 ? "4096"
                     : fat_bits == 16 ? "32768"
                                      : "40000";
  const std::string clusters = fat_bits == 32 ? " -s 1" : "";
  return "mkfs.fat -C -F " + std::to_string(fat_bits) + clusters + " " + shell_quoted(image) + " " +
         size;
}

std::string upper_case(std::string text) {
  for (char& c : text) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return text;
}

// Copies the folder `below` of `folder` into the image, its entries in the byte order of their
// DOS names, so that the image's slot order is a folder drive's search order.
bool copy_in_name_order(const std::string& folder, const std::string& image,
                        const std::string& below) {
  std::vector<fs::directory_entry> entries(fs::directory_iterator(fs::path(folder) / below), {});
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return upper_case(a.path().filename().string()) < upper_case(b.path().filename().string());
  });
  std::string files;
  const auto copy_files = [&] {
    const bool copied = files.empty() || mtools("mcopy", image, "-Q" + files + " ::/" + below);
    files.clear();
    return copied;
  };
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    const std::string inner = below.empty() ? name : below + "/" + name;
    if (!entry.is_directory()) {
      files += " " + shell_quoted(entry.path().string());
      continue;
    }
    if (!copy_files() || !mtools("mmd", image, shell_quoted("::/" + inner)) ||
        !copy_in_name_order(folder, image, inner)) {
      return false;
    }
  }
  return copy_files();
}

bool pack(const std::string& folder, const std::string& image, int fat_bits, bool diskette) {
  int status = 0;
  image_tests::run(mkfs_command(fat_bits, diskette, image), &status);
  if (status != 0) {
    return false;
  }
  if (!copy_in_name_order(folder, image, "")) {
    return false;
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const bool directory = entry.is_directory();
    const std::uint8_t bits = folder_attributes(entry.path(), directory);
    const std::string dos_path = "::/" + fs::relative(entry.path(), folder).generic_string();
    if (bits != plain_attributes(directory) &&
        !mtools("mattrib", image, mattrib_flags(bits) + " " + shell_quoted(dos_path))) {
      return false;
    }
  }
  return true;
}

// Every entry below the root as mattrib shows it: "::/PATH" and its attribute bits.
std::vector<std::pair<std::string, std::uint8_t>> image_attributes(const std::string& image) {
  std::string listing;
  const bool listed = mtools("mattrib", image, "-/ ::/", &listing);
  std::vector<std::pair<std::string, std::uint8_t>> entries;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t at = line.find("::/");
    if (line.starts_with("mattrib:") || at == std::string::npos || line.size() == at + 3) {
      continue;  // a message, or the root itself
    }
    const std::string letters = line.substr(0, at);
    std::uint8_t bits = 0;
    const std::pair<char, std::uint8_t> known[] = {
        {'R', kReadOnly}, {'H', kHidden}, {'S', kSystem}, {'A', kArchive}};
    for (const auto& [letter, bit] : known) {
      if (letters.find(letter) != std::string::npos) {
        bits |= bit;
      }
    }
    entries.emplace_back(line.substr(at + 3), bits);
  }
  // mattrib fails on an empty root directory.
  EXPECT_TRUE(listed || entries.empty()) << listing;
  return entries;
}

void unpack(const std::string& image, const std::string& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    fs::remove_all(entry.path());
  }
  const auto entries = image_attributes(image);
  std::string output;
  if (!entries.empty()) {
    EXPECT_TRUE(mtools("mcopy", image, "-s -n '::/*' " + shell_quoted(folder + "/"), &output))
        << output;
  }
  const bool xattrs = user_xattrs_supported();
  for (const auto& [path, bits] : entries) {
    const fs::path host = fs::path(folder) / path;
    const bool directory = fs::is_directory(host);
    EXPECT_TRUE(fs::exists(host)) << path << " listed by mattrib but not copied out";
    if (bits == plain_attributes(directory)) {
      continue;
    }
    EXPECT_TRUE(xattrs) << path << " has attributes 0x" << std::hex << int{bits}
                        << " that this host cannot show";
    char value[8];
    std::snprintf(value, sizeof value, "0x%x", bits);
    ::lsetxattr(host.c_str(), kDosAttributeName, value, std::strlen(value), 0);
  }
}

}  // namespace

bool pack_into_image(const std::string& folder, const std::string& image, int fat_bits,
                     bool diskette) {
  return pack(folder, image, fat_bits, diskette);
}

// An image attached as a loop device for as long as this lives, or until detach().
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    int status = 0;
    std::string out = image_tests::run("losetup -f --show " + image_tests::shell_quoted(image), &status);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
      out.pop_back();
    }
    if (status == 0 && out.rfind("/dev/", 0) == 0) {
      path_ = out;
    }
  }
  ~LoopDevice() { detach(); }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return path_; }
  // Detaching writes what the device still holds back to the image file.
  void detach() {
    if (!path_.empty()) {
      image_tests::run("losetup -d " + image_tests::shell_quoted(path_));
      path_.clear();
    }
  }

 private:
  std::string path_;
};

bool loop_devices_usable() {
  static const bool usable = [] {
    if (!running_as_root() || !image_tests::have_tools({"losetup"})) {
      return false;
    }
    image_tests::ScratchFolder scratch;
    const std::string image = scratch.path("probe.img");
    image_tests::write_file(image, std::vector<std::uint8_t>(64 * 1024, 0));
    return !LoopDevice(image).path().empty();
  }();
  return usable;
}

bool backend_usable(const DriveBackend& backend) {
  return backend.fat_bits == 0 ||
         (image_tests::have_tools({"mkfs.fat", "fsck.fat", "mcopy", "mattrib"}) &&
          (backend.disk_format == nullptr || nbd_tests::have_qemu_tools()));
}

std::string backend_unusable_reason(const DriveBackend& backend) {
  return backend.disk_format == nullptr ? "needs dosfstools and mtools"
                                        : "needs dosfstools, mtools and qemu-utils";
}

TracedRun run_on_backend(const DriveBackend& backend, const std::string& program,
                         const std::vector<BackendDrive>& drives, RunOptions options,
                         const std::vector<std::string>& wrapper, const ProgramRunner& runner) {
  image_tests::ScratchFolder images;
  std::vector<std::pair<const BackendDrive*, std::string>> packed;
  std::unique_ptr<LoopDevice> loop;
  char current = drives.front().letter;
  for (const BackendDrive& drive : drives) {
    current = drive.letter == 'C' ? 'C' : current;
  }
  for (const BackendDrive& drive : drives) {
    std::string value = drive.folder;
    const bool image = backend.fat_bits != 0 && (!backend.diskette_only || drive.letter == 'A');
    if (image) {
      value = images.path(std::string(1, drive.letter) + ".img");
      const int bits = backend.diskette_only ? 12 : backend.fat_bits;
      if (!pack(drive.folder, value, bits, backend.diskette_only)) {
        ADD_FAILURE() << "drive " << drive.letter << ": could not be packed into an image";
        return {};
      }
      packed.emplace_back(&drive, value);
      if (backend.loop_device && drive.letter == 'C') {
        loop = std::make_unique<LoopDevice>(value);
        if (loop->path().empty()) {
          ADD_FAILURE() << "drive C: could not be attached as a loop device";
          return {};
        }
        value = loop->path();
      }
      if (backend.disk_format != nullptr) {
        const std::string raw = value;
        value = images.path(std::string(1, drive.letter) + "." + backend.disk_format);
        if (!nbd_tests::convert_from_raw(raw, backend.disk_format, value)) {
          ADD_FAILURE() << "drive " << drive.letter << ": qemu-img could not convert the image";
          return {};
        }
      }
    }
    options.environment.emplace_back(std::string("DOS_DRIVE_") + drive.letter, value);
    if (drive.letter == current) {
      options.working_directory = image ? images.path("") : drive.folder;
      if (image) {
        options.environment.emplace_back("DOS_CURRENT_DRIVE", std::string(1, current));
      }
    }
  }
  std::string command = program;
  if (!wrapper.empty()) {
    command = wrapper.front();
    std::vector<std::string> line(wrapper.begin() + 1, wrapper.end());
    line.push_back("--");
    line.push_back(program);
    line.insert(line.end(), options.arguments.begin(), options.arguments.end());
    options.arguments = line;
  }
  const TracedRun run = run_traced(command, options, runner);
  if (loop != nullptr) {
    loop->detach();
  }
  for (const auto& [drive, image] : packed) {
    if (backend.disk_format != nullptr) {
      const std::string disk = images.path(std::string(1, drive->letter) + "." +
                                           backend.disk_format);
      // A program that a signal ended leaves its server to end on its own, once it has seen
      // the connection close.
      EXPECT_TRUE(nbd_tests::wait_until_no_qemu_nbd_serves(disk, run.result.signal != 0))
          << backend.name << ": qemu-nbd still runs after the program ended";
      EXPECT_EQ(nbd_tests::qemu_img_check(disk, backend.disk_format), "") << backend.name;
      std::remove(image.c_str());
      EXPECT_TRUE(nbd_tests::convert_to_raw(disk, backend.disk_format, image)) << backend.name;
    }
    std::vector<std::string> findings = image_tests::fsck_findings(image);
    if (run.result.signal == SIGKILL) {
      findings = image_tests::findings_beyond_crash(findings);
    }
    for (const std::string& finding : findings) {
      ADD_FAILURE() << backend.name << " drive " << drive->letter << ": fsck.fat -n: " << finding;
    }
    unpack(image, drive->folder);
  }
  return run;
}

}  // namespace test_support
