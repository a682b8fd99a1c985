/*
 * Builds in-memory C: and D: drives for a harness and checks them for leaks. The constructor fills
 * a drive setup whose drives go through the fault injector, and the first dos() turns it into the
 * Dos object. contents() and check_clean() query the memory file system directly, so injected
 * faults do not affect them.
 */
#include "fuzz/memory_drive.h"

#include <cstdio>
#include <cstdlib>

#include "platform/folder/folder_drive.h"

namespace fuzz {

void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

std::string dos_form(const std::string& host_path) {
  std::string out = host_path;
  for (char& c : out) {
    c = c == '/' ? '\\' : c;
  }
  return out;
}

MemoryDrive::MemoryDrive(const std::string& c_directory, const std::string& d_directory) {
  memory_.add_drive(kDriveC);
  memory_.add_drive(kDriveD);
  const auto add = [&](int drive, const std::string& host_path, const std::string& directory) {
    if (!directory.empty()) {
      memory_.put_directory(host_path, directory);
    }
    int root = -1;
    platform::MountedDrive& entry = setup_.drives[static_cast<std::size_t>(drive)];
    entry.exists = true;
    if (memory_.open_root(host_path, root)) {
      entry.drive = std::make_unique<platform::FolderDrive>(faults_, root);
    }
    entry.directory = dos_form(directory);
  };
  // Drives count from A: as 0, so C: is 2 and D: is 3.
  add(2, kDriveC, c_directory);
  add(3, kDriveD, d_directory);
  setup_.current_drive = 2;
}

platform::Dos& MemoryDrive::dos() {
  // The first call moves setup_ away, so changing it later has no effect on the Dos object.
  if (dos_ == nullptr) {
    dos_ = std::make_unique<platform::Dos>(std::move(setup_));
  }
  return *dos_;
}

std::optional<std::string> MemoryDrive::contents(const std::string& path) const {
  std::string data;
  if (!memory_.file_data(kDriveC, path, data)) {
    return std::nullopt;
  }
  return data;
}

void MemoryDrive::check_clean() const {
  // Before the first dos() there is no Dos object, hence no DOS handle to count.
  if (dos_ != nullptr && dos_->open_handle_count() != 0) {
    finding("a file handle was left open");
  }
  if (memory_.open_handles() != 0) {
    finding("a host handle was left open");
  }
  if (memory_.unclean_paths() != 0) {
    finding("a host path outside the drive model was asked for");
  }
}

}  // namespace fuzz
