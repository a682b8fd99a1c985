// The image drives of one run, as set-up makes them: a DOS_DRIVE_X that names a regular file or
// a block device is a FAT volume in that image, the bare volume or, on a partitioned disk, the
// partition DOS_PARTITION_X gives (its first FAT partition without it). A file that holds
// several drives is opened and locked once (image_file_device.h), so the drives share it.
// A virtual machine's disk file or an NBD URI is a disk that a server serves (served_disk.h),
// likewise shared by the drives on it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/image/image_drive.h"
#include "platform/nbd/served_disk.h"
#include "platform/start/host_backend.h"

namespace platform {

class ImageDrives {
 public:
  // The drive in the image at `path` into `drive`; `partition` 0 for the first FAT partition or
  // the bare volume. An empty image (a file of no bytes, a card reader without a card) is a
  // drive without a medium: true, and `drive` stays null (not ready). False when the image
  // holds no usable volume, with `problem` saying what was found instead.
  bool mount(const std::string& path, unsigned partition, std::unique_ptr<ImageDrive>& drive,
             std::string& problem);

 private:
  std::shared_ptr<ImageFileDevice> opened(const std::string& path, std::string& problem);
  nbd::Service served(const std::string& path, nbd::ServedDisk& disk, std::string& problem);

  std::vector<std::shared_ptr<ImageFileDevice>> files_;
  std::vector<std::pair<std::string, nbd::ServedDisk>> served_;
};

}  // namespace platform
