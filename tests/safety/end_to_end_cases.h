// The large end-to-end fixtures that crash and disk-full runs work on: a large start list
// merge, a printer table insertion into a well-filled file, a master copy into several working
// directories, and the version file install. Each says which states its files may be left in.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/safety/fault_sweep.h"
#include "tests/safety/named_case.h"
#include "tests/safety/program_fixture.h"

namespace safety {

struct EndToEndCase {
  ProgramCase program;
  // Given drive C: before and after a run without faults, and that run's exit code.
  std::function<std::vector<EndState>(const DriveFiles& before, const DriveFiles& after,
                                      int clean_exit_code)>
      end_states;
};

EndToEndCase large_merge_case();
EndToEndCase printer_table_case();
EndToEndCase master_copy_case();
EndToEndCase version_file_case();

// Every case above, as the crash and the disk-full suites run them.
inline constexpr NamedCase<EndToEndCase> kEndToEndCases[] = {
    {"LargeStartListMerge", large_merge_case},
    {"PrinterTableInsertion", printer_table_case},
    {"MasterCopy", master_copy_case},
    {"VersionFileInstall", version_file_case},
};

// "LargeStartListMergeOnFat12": the test name of a case run on a backend (drive_backend.h).
std::string case_on_backend_name(
    const testing::TestParamInfo<std::tuple<NamedCase<EndToEndCase>, test_support::DriveBackend>>&
        param);

// A case with what a clean run makes of it: the states allowed, the files it watches, and
// the size of the largest file a clean run leaves on C:.
struct PreparedCase {
  std::vector<EndState> states;
  std::set<std::string> watched;
  std::size_t largest_file = 0;
  int clean_exit_code = -1;
};

PreparedCase prepare(const EndToEndCase& end_to_end_case);

// Empty when the fixture after a run is allowed (`code` unset: the process was killed), else
// what is wrong, including any change outside drive C:.
std::string judge_run(const PreparedCase& prepared, const ProgramFixture& fixture,
                      std::optional<int> code);

}  // namespace safety
