// unvxplex run as a program on a temporary drive C:, answers on standard input; the runs on a
// drive go over every backend (a folder, and images of each FAT type).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/drive_backend.h"
#include "tests/support/retire_fixtures.h"
#include "tests/support/temp_drive.h"
#include "tests/support/traced_run.h"

namespace {

using namespace test_support;

constexpr std::string_view kUsage =
    "usage: unvxplex [d:]path\r\n"
    "    where path is the complete path to the\r\n"
    "    directory containing \\CVN.\r\n";

constexpr std::string_view kWarning =
    "\r\n                          \xFE\xFE\xFE  \r\n"
    "Versions of Vellotext II that are earlier than version 4.2 \r\n"
    "will not run with the Corvane Plus Windowing System Manager.\r\n"
    "You must use Vellotext II version 4.2 or higher.\r\n";

class UnvxplexOnDrive : public testing::TestWithParam<DriveBackend> {
 protected:
  void SetUp() override {
    if (!backend_usable(GetParam())) {
      GTEST_SKIP() << test_support::backend_unusable_reason(GetParam());
    }
  }

  RunResult run_unvxplex(const TempDrive& drive, std::vector<std::string> arguments,
                         std::optional<std::string> input = std::nullopt) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.input = std::move(input);
    const TracedRun run =
        run_on_backend(GetParam(), unvxplex_path(), {{'C', drive.root()}}, options);
    if (run.result.exit_code == 1 || run.result.exit_code == 2) {
      EXPECT_NE(failing_call(run.trace), "") << "the trace names no failing call:\n" << run.trace;
    }
    return run.result;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, UnvxplexOnDrive, testing::ValuesIn(kDriveBackends),
                         backend_test_name);

std::string report(std::string_view directory) {
  return "\r\nVelloplex files found in " + std::string(directory) + "\r\n";
}
std::string question(std::string_view prompt) {
  return "\r\n    " + std::string(prompt);
}

const std::string kObjectList = question("Convert object list (Y/N)? ");
const std::string kPrinters = question("Convert printer drivers (Y/N)? ");
const std::string kDelete = question("Delete program files (Y/N)? ");
const std::string kConverted = "    Converting... Done.\r\n";
const std::string kDeleted = "    Deleting... Done.\r\n";

TEST(UnvxplexProgram, PrintsItsUsageBeforeLookingAtTheHost) {
  TempDrive drive;
  drive.write_file("VP/VXPLEX.LOD", "x");
  const auto before = drive.snapshot();
  const std::vector<std::vector<std::string>> command_lines = {
      {}, {"-h"}, {"/?"}, {std::string(48, 'A')}, {"C:\\" + std::string(46, 'A')}};
  for (const auto& arguments : command_lines) {
    RunOptions options;
    options.arguments = arguments;
    options.environment = {{"DOS_DRIVE_C", ""}};  // a host that is not set up
    options.working_directory = drive.root();
    options.input = "y\ny\ny\n";
    const RunResult result = run_program(unvxplex_path(), options);
    const std::string label = arguments.empty() ? "(none)" : arguments[0];
    EXPECT_EQ(result.exit_code, 0) << label;
    EXPECT_EQ(result.out, kUsage) << label;
    EXPECT_EQ(result.err, "") << label;
  }
  EXPECT_EQ(drive.snapshot(), before);
}

TEST(UnvxplexProgram, AHostThatIsNotSetUpEndsWithCodeThreeAndOneLine) {
  TempDrive drive;
  RunOptions options;
  options.arguments = {"C:\\"};
  options.environment = {{"DOS_DRIVE_C", ""}};
  options.working_directory = drive.root();
  const RunResult result = run_program(unvxplex_path(), options);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "");
  ASSERT_FALSE(result.err.empty());
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

TEST_P(UnvxplexOnDrive, ADriveWithoutTheAddOnGivesNoOutput) {
  TempDrive drive;
  drive.write_file("CVN/VXSTRTLT.LD4", start_list({start_record_titled("Accounts")}));
  drive.write_file("DOCS/LETTER.DOC", "x");
  drive.write_file("VP/VXTBLB.LOD", "x");  // alone it is not the add-on
  const auto before = drive.snapshot();
  const RunResult result = run_unvxplex(drive, {"C:\\"}, "y\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(drive.snapshot(), before);
}

TEST_P(UnvxplexOnDrive, WarnsOnceAfterTheWholeWalk) {
  TempDrive drive;
  drive.write_file("OLDWP/VTC00P0.LOD", "x");
  drive.write_file("USERS/ANN/WP/VTC00P0.LOD", "x");
  drive.write_file("VP/VXPLEX.LOD", "x");
  const RunResult result = run_unvxplex(drive, {"C:\\"}, "n\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, report("C:\\VP") + kDelete + std::string(kWarning));
}

// The typical run: C:\VP holds the add-on with its object list and both printer tables.
struct TypicalDrive {
  TypicalDrive() {
    drive.write_file("CVN/VXSTRTLT.LD4", start_list({accounts, payroll}));
    drive.write_file("CVN/PDTABLES.LD4", printer_table_file(old_tables));
    drive.write_file("VP/VXOLIST.LOD", concatenated({object_entry("Budget", "BU", "", "BUD"),
                                                     object_entry("Shell", "OS", "", "SHL"),
                                                     object_entry("payroll", "PY", "", "PAY")}));
    drive.write_file("VP/VXTBLA.LOD", table_a);
    drive.write_file("VP/VXTBLB.LOD", table_b);
    for (const char* name : {"VXPLEX.LOD", "VX01.LOD", "VXHELP.LOD", "DO.COM", "RUN.COM"}) {
      drive.write_file(std::string("VP/") + name, name);
    }
    drive.write_file("VP/LETTER.DOC", "mine");
  }

  TempDrive drive;
  const Bytes accounts = start_record({.title = "Accounts",
                                       .app_code = "AC",
                                       .directory = "C:\\ACCT",
                                       .program_tag = "ACC",
                                       .filler = 'f'});
  const Bytes payroll = start_record_titled("Payroll", 'p');
  const std::vector<PrinterTable> old_tables = {{"Default", 'A', sample_table_record(1)},
                                                {"Epson FX", 'A', sample_table_record(2)},
                                                {"Zeta LQ", 'B', sample_table_record(3)}};
  const Bytes table_a = type_a_table(10, 600);
  const Bytes table_b = type_b_table({"\x1B@",
                                      "\x1B"
                                      "E",
                                      "\x1B"
                                      "F",
                                      Bytes("\x1B\x00", 2)},
                                     20);
};

TEST_P(UnvxplexOnDrive, TypicalRunConvertsBothListsAndRemovesTheProgramFiles) {
  TypicalDrive typical;
  const RunResult result = run_unvxplex(typical.drive, {"C:\\"}, "Y\nY\nY\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, report("C:\\VP") + kObjectList + kConverted + kPrinters + kConverted +
                            kDelete + kDeleted);

  const Bytes budget = start_record(
      {.title = "Budget", .app_code = "BU", .directory = "C:\\VP", .program_tag = "BUD"});
  EXPECT_EQ(typical.drive.read_file("CVN/VXSTRTLT.LD4"),
            start_list({typical.accounts, budget, typical.payroll}));

  const std::vector<PrinterTable> tables = {
      typical.old_tables[0],
      typical.old_tables[1],
      {"Upgraded type A printer (C:\\VP)", 'A', expected_type_a_record(typical.table_a)},
      {"Upgraded type B printer (C:\\VP)", 'B', expected_type_b_record(typical.table_b)},
      typical.old_tables[2]};
  EXPECT_EQ(typical.drive.read_file("CVN/PDTABLES.LD4"), printer_table_file(tables));

  EXPECT_EQ(typical.drive.list("VP"), (std::vector<std::string>{"LETTER.DOC", "VXOLIST.LOD"}));
  EXPECT_EQ(typical.drive.list("CVN"), (std::vector<std::string>{"PDTABLES.LD4", "VXSTRTLT.LD4"}));
}

// Long names made by mtools (mixed case) are host names on a folder: either way a replaced
// file keeps its name, and a removed one takes it along.
TEST_P(UnvxplexOnDrive, AReplacedFileKeepsItsLongNameAndARemovedOneTakesItAlong) {
  TypicalDrive typical;
  TempDrive& drive = typical.drive;
  for (const auto& [dos_name, long_name] : {std::pair{"CVN/VXSTRTLT.LD4", "CVN/VxStrtLt.ld4"},
                                            std::pair{"VP/VXPLEX.LOD", "VP/VxPlex.Lod"}}) {
    const Bytes content = *drive.read_file(dos_name);
    drive.remove(dos_name);
    drive.write_file(long_name, content);
  }
  const RunResult result = run_unvxplex(drive, {"C:\\"}, "Y\nY\nY\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(start_list_titles(*drive.read_file("CVN/VxStrtLt.ld4")),
            (std::vector<std::string>{"Accounts", "Budget", "Payroll"}));
  EXPECT_EQ(drive.list("CVN"), (std::vector<std::string>{"PDTABLES.LD4", "VxStrtLt.ld4"}));
  EXPECT_EQ(drive.list("VP"), (std::vector<std::string>{"LETTER.DOC", "VXOLIST.LOD"}));
}

TEST_P(UnvxplexOnDrive, AtTheEndOfInputEveryQuestionIsAnsweredNo) {
  TypicalDrive typical;
  const auto before = typical.drive.snapshot();
  const RunResult result = run_unvxplex(typical.drive, {"C:\\"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, report("C:\\VP") + kObjectList + kPrinters + kDelete);
  EXPECT_EQ(typical.drive.snapshot(), before);
}

TEST_P(UnvxplexOnDrive, EachAddOnDirectoryMergesIntoTheStartListThePreviousOneWrote) {
  TempDrive drive;
  drive.write_file("ACCT/CVN/VXSTRTLT.LD4", start_list({start_record_titled("Middle")}));
  drive.write_file("A1/VXOLIST.LOD", object_entry("Alpha", "AL", "", "ALP"));
  drive.write_file("B2/VP/VXOLIST.LOD", object_entry("Zulu", "ZU", "", "ZUL"));
  const RunResult result = run_unvxplex(drive, {"C:\\ACCT"}, "y\ny\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, report("C:\\A1") + kObjectList + kConverted + report("C:\\B2\\VP") +
                            kObjectList + kConverted);
  EXPECT_EQ(
      drive.read_file("ACCT/CVN/VXSTRTLT.LD4"),
      start_list(
          {start_record(
               {.title = "Alpha", .app_code = "AL", .directory = "C:\\A1", .program_tag = "ALP"}),
           start_record_titled("Middle"),
           start_record({.title = "Zulu",
                         .app_code = "ZU",
                         .directory = "C:\\B2\\VP",
                         .program_tag = "ZUL"})}));
  EXPECT_TRUE(drive.exists("A1/VXOLIST.LOD"));
}

TEST_P(UnvxplexOnDrive, AFailedConversionEndsTheRunAtOnceWithItsCode) {
  TempDrive drive;
  drive.write_file("VP/VXTBLA.LOD", type_a_table(1));
  drive.write_file("VP/VXPLEX.LOD", "x");
  drive.write_file("WP/VTC00P0.LOD", "x");  // later in the walk: never reached
  // No printer table file under C:\CVN.
  const RunResult result = run_unvxplex(drive, {"C:\\"}, "y\ny\n");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, report("C:\\VP") + kPrinters + "    Converting... ");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(drive.exists("VP/VXPLEX.LOD"));
}

TEST_P(UnvxplexOnDrive, TheSampleDriveRunsThroughAllThreeActions) {
  TempDrive drive;
  std::filesystem::copy(source_dir() + "/examples/sample-drive", drive.root(),
                        std::filesystem::copy_options::recursive);
  const RunResult result = run_unvxplex(drive, {"C:\\"}, "y\ny\ny\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, report("C:\\VP") + kObjectList + kConverted + kPrinters + kConverted +
                            kDelete + kDeleted + std::string(kWarning));
  EXPECT_EQ(start_list_titles(*drive.read_file("CVN/VXSTRTLT.LD4")),
            (std::vector<std::string>{"Accounts", "Budget", "Invoices", "Payroll"}));
  EXPECT_EQ(drive.list("VP"), (std::vector<std::string>{"NOTES.TXT", "VXOLIST.LOD"}));
}

}  // namespace
