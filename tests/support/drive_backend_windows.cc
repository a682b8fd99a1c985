// The end-to-end backends on Windows: folders only. An image backend packs each drive by
// mkfs.fat and mtools and reads it back by them, which a Windows program cannot run: under
// Wine, CreateProcessW of a Unix program reports success, yet the program leaves no trace of
// running and its process cannot be waited for. tests/windows/programs_under_wine runs the
// programs on images made on the build host instead.
#include "tests/support/drive_backend.h"

namespace test_support {

bool backend_usable(const DriveBackend& backend) {
  return backend.fat_bits == 0;
}

std::string backend_unusable_reason(const DriveBackend&) {
  return "an image is packed and read back by mkfs.fat and mtools, which a Windows program "
         "cannot run";
}

bool loop_devices_usable() {
  return false;
}

bool pack_into_image(const std::string&, const std::string&, int, bool) {
  return false;
}

TracedRun run_on_backend(const DriveBackend& backend, const std::string& program,
                         const std::vector<BackendDrive>& drives, RunOptions options,
                         const std::vector<std::string>& wrapper, const ProgramRunner& runner) {
  if (backend.fat_bits != 0 || !wrapper.empty()) {
    ADD_FAILURE() << backend.name << ": only folders, run directly, are drives here";
    return {};
  }
  char current = drives.front().letter;
  for (const BackendDrive& drive : drives) {
    current = drive.letter == 'C' ? 'C' : current;
  }
  for (const BackendDrive& drive : drives) {
    options.environment.emplace_back(std::string("DOS_DRIVE_") + drive.letter, drive.folder);
    if (drive.letter == current) {
      options.working_directory = drive.folder;
    }
  }
  return run_traced(program, options, runner);
}

}  // namespace test_support
