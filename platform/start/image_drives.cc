#include "platform/start/image_drives.h"

#include "platform/image/boot_sector.h"

namespace platform {

std::shared_ptr<ImageFileDevice> ImageDrives::opened(const std::string& path,
                                                     std::string& problem) {
  ImageFileIdentity identity;
  if (ImageFileDevice::identify(path, identity)) {
    for (const std::shared_ptr<ImageFileDevice>& file : files_) {
      if (file->identity() == identity) {
        return file;
      }
    }
  }
  std::shared_ptr<ImageFileDevice> file = ImageFileDevice::open(path, problem);
  if (file != nullptr) {
    files_.push_back(file);
  }
  return file;
}

bool ImageDrives::mount(const std::string& path, unsigned partition,
                        std::unique_ptr<ImageDrive>& drive, std::string& problem) {
  std::shared_ptr<ImageFileDevice> file = opened(path, problem);
  if (file == nullptr) {
    return false;
  }
  if (file->byte_count() == 0) {
    return true;  // no medium: the drive is not ready
  }
  if (file->byte_count() < image::BootSectorView::kMinimumSize) {
    problem = std::to_string(file->byte_count()) + " bytes: too short for a boot sector";
    return false;
  }
  const bool write_protected = file->write_protected();
  // How the trace's drives line shows the drive.
  const std::string host_root =
      (partition == 0 ? path : path + " partition " + std::to_string(partition)) +
      (write_protected ? " (write-protected)" : "");
  drive = ImageDrive::mount(std::move(file), partition, write_protected, host_root, problem);
  return drive != nullptr;
}

}  // namespace platform
