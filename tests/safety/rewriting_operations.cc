#include "tests/safety/rewriting_operations.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cvnsync/master_propagation.h"
#include "platform/runtime/os2_family.h"
#include "retire/actions.h"
#include "retire/printer_table_file.h"
#include "retire/run_state.h"
#include "testing/scripted_console.h"
#include "tests/support/retire_fixtures.h"
#include "vermark/main_decision.h"

namespace safety {
namespace {

namespace ts = test_support;

constexpr std::string_view kStartList = "CVN/VXSTRTLT.LD4";
constexpr std::string_view kPrinterTables = "CVN/PDTABLES.LD4";

// Outcome of an unvxplex action: the exit code it ended the run with, 0 when the run goes on.
// An action that goes on must have said "Done.", one that ends the run must not have.
constexpr int kDoneMissing = -1;
constexpr int kDoneAfterFailure = -2;

Outcome action_outcome(const retire::RunState& state, const test_doubles::ScriptedConsole& console) {
  const bool done = console.output().find("Done.\r\n") != std::string::npos;
  Outcome outcome{state.exit_code.value_or(0), console.output()};
  if (!state.exit_code && !done) {
    outcome.code = kDoneMissing;
  } else if (state.exit_code && done) {
    outcome.code = kDoneAfterFailure;
  }
  return outcome;
}

// A run state for the add-on directory C:\VP with the system in C:\CVN.
retire::RunState add_on_state(platform::Dos& dos, platform::Console& console) {
  retire::RunState state(dos, console);
  state.start_list_path = "C:\\CVN\\VXSTRTLT.LD4";
  state.temp_start_list_path = "C:\\CVN\\VXSTRTLT.TMP";
  state.printer_table_path = "C:\\CVN\\PDTABLES.LD4";
  state.found_directory = "C:\\VP";
  return state;
}

// Runs `action` in C:\VP as the walk does once it found what `found` flags there, the user
// answering yes.
Outcome run_action(platform::Dos& dos, std::uint16_t retire::RunState::*found,
                   void (*action)(retire::RunState&)) {
  test_doubles::ScriptedConsole console("y\n");
  retire::RunState state = add_on_state(dos, console);
  state.*found = 1;
  action(state);
  return action_outcome(state, console);
}

void build_merge_fixture(const TempDrive& drive) {
  std::vector<ts::Bytes> records;
  for (const char* title : {"Accounts", "Ledger", "Payroll", "Stock"}) {
    records.push_back(ts::start_record_titled(title, 'x'));
  }
  drive.write_file(kStartList, ts::start_list(records));
  drive.write_file("VP/VXOLIST.LOD", ts::concatenated({ts::object_entry("Budget", "BU", "", "BUD"),
                                                       ts::object_entry("Shell", "OS", "", "SHL"),
                                                       ts::object_entry("payroll", "PY", "", "PAY"),
                                                       ts::object_entry("Zoo", "ZO", "", "ZOO")}));
}

Sweep start_list_merge_sweep() {
  Sweep sweep;
  sweep.name = "start list merge";
  sweep.current_directory = "VP";
  sweep.build = build_merge_fixture;
  sweep.run = [](platform::Dos& dos) {
    return run_action(dos, &retire::RunState::object_list_found, retire::convert_object_list);
  };
  sweep.end_states = [](const DriveFiles& before, const DriveFiles& after, const Outcome& clean) {
    return old_or_new(before, after, clean, {1});
  };
  return sweep;
}

ts::Bytes three_printer_tables() {
  return ts::printer_table_file({{"Default", 'A', ts::sample_table_record(1)},
                                 {"Epson FX", 'A', ts::sample_table_record(2)},
                                 {"Zeta LQ", 'B', ts::sample_table_record(3)}});
}

Sweep printer_table_insertion_sweep() {
  Sweep sweep;
  sweep.name = "printer table insertion";
  sweep.current_directory = "VP";
  sweep.build = [](const TempDrive& drive) {
    drive.write_file(kPrinterTables, three_printer_tables() + "trailing bytes");
    drive.make_directory("VP");
  };
  sweep.run = [](platform::Dos& dos) {
    test_doubles::ScriptedConsole console;
    retire::RunState state = add_on_state(dos, console);
    const ts::Bytes record = ts::sample_table_record(9);
    std::array<std::uint8_t, retire::kTableRecordSize> bytes{};
    std::copy(record.begin(), record.end(), bytes.begin());
    const bool inserted = retire::insert_printer_table(state, retire::kTypeATable, bytes);
    return Outcome{inserted ? 0 : state.conversion_error, ""};
  };
  sweep.end_states = [](const DriveFiles& before, const DriveFiles& after, const Outcome& clean) {
    return old_or_new(before, after, clean, {retire::kFileOperationFailed});
  };
  return sweep;
}

void build_printer_driver_fixture(const TempDrive& drive, bool with_type_b) {
  drive.write_file(kPrinterTables, three_printer_tables());
  drive.write_file("VP/VXTBLA.LOD", ts::type_a_table(7));
  if (with_type_b) {
    drive.write_file("VP/VXTBLB.LOD", ts::type_b_table({"\x03"
                                                        "abc",
                                                        "\x02"
                                                        "de"},
                                                       8));
  }
}

Outcome convert_printer_drivers(platform::Dos& dos) {
  return run_action(dos, &retire::RunState::printer_tables_found, retire::convert_printer_drivers);
}

// The printer table file as the type A conversion alone leaves it: a run without a type B
// table, which inserts type A and then fails.
ts::Bytes printer_tables_after_type_a() {
  TempDrive drive;
  build_printer_driver_fixture(drive, false);
  DosOnDrive d(drive, "VP");
  const Outcome outcome = convert_printer_drivers(d.dos());
  EXPECT_EQ(outcome.code, 2) << outcome.console;
  return drive.read_file(kPrinterTables).value_or("");
}

Sweep printer_driver_conversion_sweep() {
  Sweep sweep;
  sweep.name = "type A and type B conversion";
  sweep.current_directory = "VP";
  sweep.build = [](const TempDrive& drive) { build_printer_driver_fixture(drive, true); };
  sweep.run = convert_printer_drivers;
  sweep.end_states = [](const DriveFiles& before, const DriveFiles& after, const Outcome& clean) {
    std::vector<EndState> states = old_or_new(before, after, clean, {2});
    DriveFiles type_a_only = before;
    type_a_only[std::string(kPrinterTables)] = printer_tables_after_type_a();
    EXPECT_NE(type_a_only, before);
    EXPECT_NE(type_a_only, after);
    states.push_back({"type A inserted only", type_a_only, {2}});
    return states;
  };
  return sweep;
}

Sweep program_file_deletion_sweep() {
  Sweep sweep;
  sweep.name = "program file deletion";
  sweep.current_directory = "VP";
  sweep.build = [](const TempDrive& drive) {
    for (const char* name : {"VX01.LOD", "VXPLEX.LOD", "VXTBLA.LOD", "DO.COM", "VXPLIST.LOD",
                             "VXOLIST.LOD", "KEEP.TXT"}) {
      drive.write_file(std::string("VP/") + name, name);
    }
  };
  sweep.run = [](platform::Dos& dos) {
    return run_action(dos, &retire::RunState::program_files_found, retire::delete_program_files);
  };
  sweep.files_independent = true;
  return sweep;
}

// vermark with installed version 2 and OS/2 version 5: the diskette's file is installed and
// marked.
constexpr std::string_view kInstalled = "CVN/CVVER.LD4";
constexpr std::string_view kDiskette = "line one\r\nline two\r\n3.1 new\r\nline four\r\n";

Sweep version_file_sweep(std::string_view os2_version_file) {
  Sweep sweep;
  sweep.name = os2_version_file.empty() ? "version file copy" : "version file copy and marker";
  sweep.diskette = "FLOPPY";
  sweep.build = [os2 = std::string(os2_version_file)](const TempDrive& drive) {
    drive.write_file(kInstalled, "Corvane\r\nold\r\n2.0\r\n\x1A");
    if (!os2.empty()) {
      drive.write_file("CVN/OS2VER.LD4", os2);
    }
    drive.write_file("FLOPPY/CVVER.LD4", kDiskette);
  };
  sweep.run = [](platform::Dos& dos) { return Outcome{vermark::main_decision(dos), ""}; };
  sweep.end_states = [](const DriveFiles& before, const DriveFiles& after, const Outcome& clean) {
    std::vector<EndState> states = old_or_new(before, after, clean, {vermark::kExitNotMarked});
    const std::vector<EndState> unmarked = installed_unmarked(
        before, std::string(kInstalled), ts::Bytes(kDiskette), vermark::kExitNotMarked);
    if (clean.code == vermark::kExitMarked) {
      states.insert(states.end(), unmarked.begin(), unmarked.end());
    } else {
      EXPECT_EQ(after, unmarked.front().files);  // installed as copied, and no more
    }
    return states;
  };
  return sweep;
}

// cvnsync with three working directories that hold a copy and one that does not.
const std::array<std::string, 3> kTargets = {"C1CVN/SYBASRW.LD4", "C2CVN/SYBASRW.LD4",
                                             "C4CVN/SYBASRW.LD4"};

ts::Bytes master_bytes() {
  ts::Bytes master;
  for (int i = 0; i < 5000; ++i) {
    master.push_back(static_cast<char>('a' + i % 26));
  }
  return master;
}

Sweep master_copy_sweep() {
  Sweep sweep;
  sweep.name = "master copy";
  sweep.build = [](const TempDrive& drive) {
    drive.write_file("CVN/SYBASRW.LD4", master_bytes());
    drive.write_file(kTargets[0], "old copy one, longer than nothing");
    drive.write_file(kTargets[1], std::string(6000, 'o'));
    drive.make_directory("C3CVN");
    drive.write_file(kTargets[2], "old copy four");
  };
  sweep.run = [](platform::Dos& dos) {
    platform::os2::Family family(dos);
    return Outcome{cvnsync::sync_working_directories(family), ""};
  };
  // Targets are copied in search order; the first failure ends the run, so the targets before
  // it are copied and the rest are as they were.
  sweep.end_states = [](const DriveFiles& before, const DriveFiles& after, const Outcome& clean) {
    return copied_in_order(before, after, kTargets, clean.code, cvnsync::kExitFailed);
  };
  return sweep;
}

Sweep version_file_marked_sweep() {
  return version_file_sweep("a\r\nb\r\n5\r\n");
}
Sweep version_file_copied_sweep() {
  return version_file_sweep("");
}

}  // namespace

std::vector<SweepCase> rewriting_operations() {
  return {{"StartListMerge", start_list_merge_sweep},
          {"PrinterTableInsertion", printer_table_insertion_sweep},
          {"TypeAAndTypeBConversion", printer_driver_conversion_sweep},
          {"ProgramFileDeletion", program_file_deletion_sweep},
          {"VersionFileCopyAndMarker", version_file_marked_sweep},
          {"VersionFileCopy", version_file_copied_sweep},
          {"MasterCopy", master_copy_sweep}};
}

}  // namespace safety
