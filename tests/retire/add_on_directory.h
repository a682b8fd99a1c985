// A drive for the conversion tests: C:\CVN holds the system files, C:\VP is the add-on
// directory and the current directory, and the run state is set up as the run would set it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "testing/scripted_console.h"
#include "retire/run_state.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

namespace test_support {

inline constexpr const char* kStartListFile = "CVN/VXSTRTLT.LD4";
inline constexpr const char* kTempStartListFile = "CVN/VXSTRTLT.TMP";
inline constexpr const char* kPrinterTableFile = "CVN/PDTABLES.LD4";

class AddOnDirectory {
 public:
  explicit AddOnDirectory(std::string input = "y\n",
                          const std::vector<std::pair<std::string, std::string>>& more = {},
                          const std::vector<std::string>& more_directories = {})
      : laid_out_(lay_out(drive_, more_directories)),
        dos_on_drive_(drive_, "VP", more),
        console_(std::move(input)),
        state_(dos_on_drive_.dos(), console_) {
    state_.start_list_path = "C:\\CVN\\VXSTRTLT.LD4";
    state_.temp_start_list_path = "C:\\CVN\\VXSTRTLT.TMP";
    state_.printer_table_path = "C:\\CVN\\PDTABLES.LD4";
    state_.found_directory = dos().full_current_directory();
  }

  TempDrive& drive() { return drive_; }
  platform::Dos& dos() { return dos_on_drive_.dos(); }
  test_doubles::FaultInjectingHostFs& faults() { return dos_on_drive_.faults(); }
  test_doubles::ScriptedConsole& console() { return console_; }
  retire::RunState& state() { return state_; }

  // A file in the add-on directory.
  void write_add_on_file(const std::string& name, const Bytes& contents) {
    drive_.write_file("VP/" + name, contents);
  }

 private:
  static bool lay_out(TempDrive& drive, const std::vector<std::string>& more_directories) {
    drive.make_directory("CVN");
    drive.make_directory("VP");
    for (const std::string& directory : more_directories) {
      drive.make_directory(directory);
    }
    return true;
  }

  TempDrive drive_;
  [[maybe_unused]] bool laid_out_;
  DosOnDrive dos_on_drive_;
  test_doubles::ScriptedConsole console_;
  retire::RunState state_;
};

}  // namespace test_support
