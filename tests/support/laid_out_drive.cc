#include "tests/support/laid_out_drive.h"

#include <optional>
#include <utility>

#include "platform/dos/drive_setup.h"
#include "platform/folder/folder_drive.h"
#include "testing/memory_host_fs.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

using test_doubles::MemoryHostFs;

namespace test_support {

namespace {

class RealDrive : public LaidOutDrive {
 public:
  void write_file(const std::string& path, std::string_view data) override {
    drive_.write_file(path, data);
  }
  void make_directory(const std::string& path) override { drive_.make_directory(path); }
  bool set_dos_attributes(const std::string& path, std::uint8_t value) override {
    return drive_.set_dos_attributes(path, value);
  }
  bool stores_attributes() const override { return user_xattrs_supported(); }
  platform::Dos& dos(const std::string& current_directory) override {
    if (!host_) {
      host_.emplace(drive_, current_directory);
    }
    return host_->dos();
  }

 private:
  TempDrive drive_;
  std::optional<DosOnDrive> host_;
};

class MemoryDrive : public LaidOutDrive {
 public:
  MemoryDrive() { memory_.add_drive(kRoot); }
  void write_file(const std::string& path, std::string_view data) override {
    memory_.put_file(kRoot, path, data);
  }
  void make_directory(const std::string& path) override { memory_.put_directory(kRoot, path); }
  bool set_dos_attributes(const std::string& path, std::uint8_t value) override {
    return memory_.put_stored_attributes(kRoot, path, value);
  }
  bool stores_attributes() const override { return true; }
  platform::Dos& dos(const std::string& current_directory) override {
    if (dos_ == nullptr) {
      platform::DriveSetup setup;
      platform::MountedDrive& c = setup.drives[2];
      c.exists = true;
      int root = -1;
      if (memory_.open_root(kRoot, root)) {
        c.drive = std::make_unique<platform::FolderDrive>(memory_, root);
      }
      c.directory = current_directory;
      for (char& character : c.directory) {
        character = character == '/' ? '\\' : character;
      }
      dos_ = std::make_unique<platform::Dos>(std::move(setup));
    }
    return *dos_;
  }

 private:
  static inline const std::string kRoot = "/c";
  MemoryHostFs memory_;
  std::unique_ptr<platform::Dos> dos_;
};

}  // namespace

std::unique_ptr<LaidOutDrive> real_drive() {
  return std::make_unique<RealDrive>();
}

std::unique_ptr<LaidOutDrive> memory_drive() {
  return std::make_unique<MemoryDrive>();
}

}  // namespace test_support
