#include "retire/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scripted_console.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

namespace {

TEST(CommandLine, UsageTextIsThreeLines) {
  EXPECT_EQ(retire::usage_text(),
            "usage: unvxplex [d:]path\r\n"
            "    where path is the complete path to the\r\n"
            "    directory containing \\CVN.\r\n");
}

TEST(CommandLine, DecidesBetweenUsageAndRun) {
  const std::string longest(47, 'A');
  struct Case {
    std::vector<std::string> arguments;
    bool starts_run;
  };
  const Case cases[] = {
      {{}, false},
      {{"--help"}, false},
      {{"-h"}, false},
      {{"/?"}, false},
      {{"C:\\"}, true},
      {{""}, true},
      {{"C:\\", "--help"}, true},  // only the first argument is used
      {{longest}, true},
      {{longest + "A"}, false},
      {{longest + "\\"}, true},
      {{longest + "A\\"}, false},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> views(c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(retire::command_line_starts_run(views), c.starts_run)
        << (c.arguments.empty() ? "(none)" : c.arguments[0]);
  }
}

TEST(CommandLine, BuildsTheThreeSystemFilePaths) {
  test_support::TempDrive drive;
  test_support::DosOnDrive dos(drive);
  test_doubles::ScriptedConsole console;
  struct Case {
    std::string argument;
    std::string directory;
  };
  const Case cases[] = {
      {"C:\\ACCT\\", "C:\\ACCT\\"},
      {"C:\\ACCT", "C:\\ACCT\\"},
      {"C:", "C:\\"},
      {"", "\\"},
  };
  for (const Case& c : cases) {
    retire::RunState state(dos.dos(), console);
    retire::build_system_paths(c.argument, state);
    EXPECT_EQ(state.start_list_path, c.directory + "CVN\\VXSTRTLT.LD4") << c.argument;
    EXPECT_EQ(state.temp_start_list_path, c.directory + "CVN\\VXSTRTLT.TMP") << c.argument;
    EXPECT_EQ(state.printer_table_path, c.directory + "CVN\\PDTABLES.LD4") << c.argument;
  }
  retire::RunState state(dos.dos(), console);
  retire::build_system_paths(std::string(47, 'A') + "\\", state);  // the longest accepted
  EXPECT_EQ(state.start_list_path.size(), retire::kPathBufferSize - 1);
}

}  // namespace
