#include "retire/detection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scripted_console.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

namespace {

using test_support::TempDrive;

constexpr std::string_view kReport = "\r\nVelloplex files found in C:\\VP\r\n";
constexpr std::string_view kObjectListQuestion = "\r\n    Convert object list (Y/N)? ";
constexpr std::string_view kPrinterQuestion = "\r\n    Convert printer drivers (Y/N)? ";
constexpr std::string_view kDeleteQuestion = "\r\n    Delete program files (Y/N)? ";

struct DetectionCase {
  std::vector<std::string> files;  // in C:\VP
  std::string expected_output;     // every question answered no
};

TEST(Detection, ReportsTheDirectoryAndAsksOnlyTheQuestionsItsFilesCallFor) {
  const std::string report(kReport);
  const DetectionCase cases[] = {
      {{}, ""},
      {{"README.TXT"}, ""},
      {{"VXTBLB.LOD"}, ""},
      {{"VXTBLA.LOD"}, report + std::string(kPrinterQuestion)},
      {{"VXPLEX.LOD", "VXOLIST.LOD"},
       report + std::string(kObjectListQuestion) + std::string(kDeleteQuestion)},
      {{"VXPLEX.LOD", "VXOLIST.LOD", "VXTBLA.LOD"},
       report + std::string(kObjectListQuestion) + std::string(kPrinterQuestion) +
           std::string(kDeleteQuestion)},
  };
  for (const DetectionCase& c : cases) {
    TempDrive drive;
    drive.make_directory("VP");
    for (const std::string& file : c.files) {
      drive.write_file("VP/" + file, "x");
    }
    test_support::DosOnDrive dos(drive, "VP");
    test_doubles::ScriptedConsole console("n\nn\nn\n");
    retire::RunState state(dos.dos(), console);
    retire::detect_and_act(state);
    const std::string label = c.files.empty() ? "(none)" : c.files.back();
    EXPECT_EQ(console.output(), c.expected_output) << label;
    EXPECT_EQ(state.found_directory, c.expected_output.empty() ? "" : "C:\\VP") << label;
    EXPECT_EQ(state.program_files_found + state.object_list_found + state.printer_tables_found, 0)
        << label;
    EXPECT_EQ(state.old_word_processor_found, 0) << label;
    EXPECT_FALSE(state.exit_code.has_value()) << label;
  }
}

TEST(Detection, ADirectoryOfADetectionNameCountsAsPresent) {
  TempDrive drive;
  drive.make_directory("VP/VXPLEX.LOD");
  test_support::DosOnDrive dos(drive, "VP");
  test_doubles::ScriptedConsole console("n\n");
  retire::RunState state(dos.dos(), console);
  retire::detect_and_act(state);
  EXPECT_EQ(console.output(), std::string(kReport) + std::string(kDeleteQuestion));
}

TEST(Detection, OldWordProcessorIsTheLoaderWithoutItsProgram) {
  struct Case {
    std::vector<std::string> files;
    std::uint16_t old_found;
  };
  const Case cases[] = {
      {{"VTC00P0.LOD"}, 1},
      {{"VTC00P0.LOD", "VTII.EXE"}, 0},
      {{"VTII.EXE"}, 0},
  };
  for (const Case& c : cases) {
    TempDrive drive;
    for (const std::string& file : c.files) {
      drive.write_file("WP/" + file, "x");
    }
    test_support::DosOnDrive dos(drive, "WP");
    test_doubles::ScriptedConsole console;
    retire::RunState state(dos.dos(), console);
    retire::detect_and_act(state);
    EXPECT_EQ(state.old_word_processor_found, c.old_found) << c.files.size();
    EXPECT_EQ(console.output(), "");
  }
}

TEST(Detection, TheWarningFlagStaysSetForTheRestOfTheRun) {
  TempDrive drive;
  drive.write_file("WP/VTC00P0.LOD", "x");
  drive.make_directory("OTHER");
  test_support::DosOnDrive dos(drive, "WP");
  test_doubles::ScriptedConsole console;
  retire::RunState state(dos.dos(), console);
  retire::detect_and_act(state);
  ASSERT_TRUE(dos.dos().change_directory("\\OTHER"));
  retire::detect_and_act(state);
  EXPECT_EQ(state.old_word_processor_found, 1);
}

TEST(Detection, AnActionThatEndsTheRunSkipsTheLaterActions) {
  // No start list exists, so the merge fails and the run is to end with exit code 1.
  TempDrive drive;
  for (const char* file : {"VXPLEX.LOD", "VXOLIST.LOD", "VXTBLA.LOD"}) {
    drive.write_file(std::string("VP/") + file, "x");
  }
  test_support::DosOnDrive dos(drive, "VP");
  test_doubles::ScriptedConsole console("y\ny\ny\n");
  retire::RunState state(dos.dos(), console);
  state.start_list_path = "C:\\CVN\\VXSTRTLT.LD4";
  state.temp_start_list_path = "C:\\CVN\\VXSTRTLT.TMP";
  state.printer_table_path = "C:\\CVN\\PDTABLES.LD4";
  retire::detect_and_act(state);
  EXPECT_EQ(state.exit_code, 1);
  EXPECT_EQ(console.output(),
            std::string(kReport) + std::string(kObjectListQuestion) + "    Converting... ");
  EXPECT_TRUE(drive.exists("VP/VXPLEX.LOD"));
}

}  // namespace
