#include "tests/support/dos_on_drive.h"

#include <stdexcept>

namespace test_support {

DosOnDrive::DosOnDrive(const TempDrive& drive, const std::string& current_directory,
                       const std::vector<std::pair<std::string, std::string>>& more) {
  platform::Environment environment{{"DOS_DRIVE_C", drive.root()}};
  for (const auto& [name, value] : more) {
    environment[name] = value;
  }
  std::string error;
  dos_ = platform::set_up_host(faults_, environment, drive.host_path(current_directory), error);
  if (dos_ == nullptr) {
    throw std::runtime_error("drive set-up failed: " + error);
  }
}

}  // namespace test_support
