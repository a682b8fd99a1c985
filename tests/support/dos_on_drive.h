// A Dos for unit tests: drive C: on a TempDrive, through a FaultInjectingHostFs over the real
// POSIX backend, so a test can fail any chosen host call.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#ifdef _WIN32
#include "platform/windows/windows_host_fs.h"
#else
#include "platform/linux/posix_host_fs.h"
#endif
#include "platform/start/host_setup.h"
#include "testing/fault_injecting_host_fs.h"
#include "tests/support/temp_drive.h"

namespace test_support {

class DosOnDrive {
 public:
  // C: is `drive`, its current directory `current_directory` (host path below the root, "" for
  // the root). `more` adds environment variables (DOS_DRIVE_D=..., DOS_CWD_D=...).
  explicit DosOnDrive(const TempDrive& drive, const std::string& current_directory = "",
                      const std::vector<std::pair<std::string, std::string>>& more = {});

  platform::Dos& dos() { return *dos_; }
  test_doubles::FaultInjectingHostFs& faults() { return faults_; }

 private:
#ifdef _WIN32
  platform::WindowsHostFs host_;
#else
  platform::PosixHostFs host_;
#endif
  test_doubles::FaultInjectingHostFs faults_{host_};
  std::unique_ptr<platform::Dos> dos_;
};

}  // namespace test_support
