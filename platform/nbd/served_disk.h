// The disks that a server outside the FAT engine serves: an export that an NBD URI names, or a
// virtual machine's disk file (qcow2, VMDK, VDI, VHD, VHDX) served for the run by qemu-nbd,
// which this process starts through socket activation and which ends with it. qemu-nbd is
// told the format, caches writes back and writes them at each flush; it ends when the
// connection closes, so also when this process is killed.
#pragma once

#include <memory>
#include <string>

#include "platform/image/block_device.h"

namespace platform::nbd {

// Whether a drive variable's value is an NBD URI rather than a host path.
bool names_nbd_export(const std::string& value);

struct ServedDisk {
  std::shared_ptr<image::BlockDevice> device;
  bool write_protected = false;
};

enum class Service {
  kNotServed,  // a host path of no virtual machine disk: a raw image, a folder
  kServed,
  kFailed,  // `problem` says why, in one line
};

// The disk that `value` (an NBD URI, or the canonical path of a file) names.
Service serve_disk(const std::string& value, ServedDisk& disk, std::string& problem);

}  // namespace platform::nbd
