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

nbd::Service ImageDrives::served(const std::string& path, nbd::ServedDisk& disk,
                                 std::string& problem) {
  for (const auto& [served_path, served_disk] : served_) {
    if (served_path == path) {
      disk = served_disk;
      return nbd::Service::kServed;
    }
  }
  const nbd::Service service = nbd::serve_disk(path, disk, problem);
  if (service == nbd::Service::kServed) {
    served_.emplace_back(path, disk);
  }
  return service;
}

bool ImageDrives::mount(const std::string& path, unsigned partition,
                        std::unique_ptr<ImageDrive>& drive, std::string& problem) {
  // How the trace's drives line shows the drive.
  auto host_root = [&](bool write_protected) {
    return (partition == 0 ? path : path + " partition " + std::to_string(partition)) +
           (write_protected ? " (write-protected)" : "");
  };
  nbd::ServedDisk disk;
  const nbd::Service service = served(path, disk, problem);
  if (service == nbd::Service::kFailed) {
    return false;
  }
  if (service == nbd::Service::kServed) {
    if (disk.device->sector_count() == 0) {
      return true;
    }
    drive = ImageDrive::mount(disk.device, partition, disk.write_protected,
                              host_root(disk.write_protected), problem);
    return drive != nullptr;
  }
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
  drive = ImageDrive::mount(std::move(file), partition, write_protected,
                            host_root(write_protected), problem);
  return drive != nullptr;
}

}  // namespace platform
