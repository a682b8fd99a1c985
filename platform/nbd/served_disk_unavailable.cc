// A build without an NBD client (the Windows one): no disk is served. A host path stays a
// raw image or a folder, and an NBD URI is a set-up error that says so.
#include <string>

#include "platform/nbd/served_disk.h"

namespace platform::nbd {

Service serve_disk(const std::string& value, ServedDisk& disk, std::string& problem) {
  static_cast<void>(disk);
  if (!names_nbd_export(value)) {
    return Service::kNotServed;
  }
  problem = "NBD exports are not available in this build";
  return Service::kFailed;
}

}  // namespace platform::nbd
