/*
 * Sets up four large jobs for the real programs and works out which files and exit codes an
 * interrupted run may leave. A case pairs a program and its drive builder with a function that
 * turns the files before and after a clean run into a list of end states. prepare makes that clean
 * run once and keeps the result; judge_run then compares the fixture of each disturbed run with
 * it. The states hold whole file contents, so the builders must produce the same bytes every time.
 */
#include "tests/safety/end_to_end_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/retire_fixtures.h"

namespace safety {

namespace {

namespace ts = test_support;

// The zero padding makes text order agree with number order up to 99999: "Entry 00009" sorts
// before "Entry 00010", which unpadded numbers would not do. The merge and table builders rely on
// this.
std::string numbered(const char* prefix, int number) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %05d", prefix, number);
  return text;
}

// Start list titles are the even numbers, object list titles the odd ones, so every object
// entry lands between two start records.
void build_large_merge(const TempDrive& drive) {
  // The start titles run from 00000 to 07998 and the object titles from 00001 to 01999, so 3000
  // start records sort behind the last new entry.
  std::vector<ts::Bytes> records;
  for (int i = 0; i < 4000; ++i) {
    records.push_back(ts::start_record_titled(numbered("Entry", 2 * i), 'r'));
  }
  drive.write_file("c/CVN/VXSTRTLT.LD4", ts::start_list(records));
  std::vector<ts::Bytes> entries;
  for (int i = 0; i < 1000; ++i) {
    entries.push_back(ts::object_entry(numbered("Entry", 2 * i + 1), "AP", "", "APP"));
  }
  drive.write_file("c/VP/VXOLIST.LOD", ts::concatenated(entries));
}

// A directory of 101 entries, half of them sorting behind the new titles, so an insertion
// moves many table records.
void build_printer_tables(const TempDrive& drive, bool with_type_b) {
  // The record arguments are 0, then 1 to 50, then 100 to 149. They do not overlap and they fit in
  // a byte, so each table has an argument of its own.
  std::vector<ts::PrinterTable> tables = {{"Default", 'A', ts::sample_table_record(0)}};
  for (int i = 0; i < 50; ++i) {
    tables.push_back(
        {numbered("Printer", i), 'A', ts::sample_table_record(static_cast<std::uint8_t>(1 + i))});
  }
  for (int i = 0; i < 50; ++i) {
    tables.push_back(
        {numbered("Zeta", i), 'B', ts::sample_table_record(static_cast<std::uint8_t>(100 + i))});
  }
  drive.write_file("c/CVN/PDTABLES.LD4", ts::printer_table_file(tables));
  drive.write_file("c/VP/VXTBLA.LOD", ts::type_a_table(7));
  if (with_type_b) {
    drive.write_file("c/VP/VXTBLB.LOD", ts::type_b_table({"\x03"
                                                          "abc",
                                                          "\x02"
                                                          "de"},
                                                         8));
  }
}

// The input holds a single yes, and each builder used here puts only one kind of work on the
// drive: an object list or printer tables.
ProgramCase unvxplex_case(std::string name, std::function<void(const TempDrive&)> build) {
  return {std::move(name), ts::unvxplex_path(), {"C:\\"}, "y\n", std::move(build)};
}

// The order matters: copied_in_order builds its states by replacing these files from the front.
const std::vector<std::string> kTargets = {"C1CVN/SYBASRW.LD4", "C2CVN/SYBASRW.LD4",
                                           "D1CVN/SYBASRW.LD4", "E5CVN/SYBASRW.LD4"};

// The text ends without a Ctrl-Z; installed_unmarked adds one for the state that has it. The
// builder and the end states both call this function, so they agree on the bytes.
std::string diskette_version_file() {
  std::string text = "Corvane Plus\r\nrelease notes follow\r\n3.1\r\n";
  for (int i = 0; i < 40; ++i) {
    text += numbered("note line", i) + " of the new version file\r\n";
  }
  return text;
}

}  // namespace

// Unchanged files must come with exit code 1 and merged files with the clean run's code. The
// console text in Outcome stays empty because old_or_new reads only the code.
EndToEndCase large_merge_case() {
  return {unvxplex_case("large start list merge", build_large_merge),
          [](const DriveFiles& before, const DriveFiles& after, int clean_exit_code) {
            return old_or_new(before, after, Outcome{clean_exit_code, ""}, {1});
          }};
}

EndToEndCase printer_table_case() {
  return {
      unvxplex_case("printer table insertion",
                    [](const TempDrive& drive) { build_printer_tables(drive, true); }),
      [](const DriveFiles& before, const DriveFiles& after, int clean_exit_code) {
        std::vector<EndState> states = old_or_new(before, after, Outcome{clean_exit_code, ""}, {2});
        // Without a type B table the type A table is inserted and the run then fails.
        const ProgramCase type_a_only = unvxplex_case(
            "type A only", [](const TempDrive& drive) { build_printer_tables(drive, false); });
        // The program itself produces the halfway file here, so the expected bytes need not be
        // assembled by hand. This extra run happens whenever the end states are computed.
        ProgramFixture fixture(type_a_only);
        EXPECT_EQ(fixture.run().exit_code, 2);
        // Starting from before keeps VP/VXTBLB.LOD in the state. The files of the type A only
        // fixture lack it and would never match a drive that has both tables.
        DriveFiles type_a_inserted = before;
        type_a_inserted["CVN/PDTABLES.LD4"] = fixture.c_files().at("CVN/PDTABLES.LD4");
        states.push_back({"type A inserted only", type_a_inserted, {2}});
        return states;
      }};
}

EndToEndCase master_copy_case() {
  ProgramCase program{"master copy", ts::cvnsync_path(), {}, "", [](const TempDrive& drive) {
                        ts::Bytes master;
                        // The pattern repeats every 251 bytes, which divides no power of two, so a
                        // block copied to the wrong offset shows up. Byte 0 is 0, for example,
                        // while byte 4096 is 4096 * 7 % 251 = 58.
                        for (int i = 0; i < 200 * 1024; ++i) {
                          master.push_back(static_cast<char>(i * 7 % 251));
                        }
                        drive.write_file("c/CVN/SYBASRW.LD4", master);
                        // The old targets are 1000, 91000, 181000 and 271000 bytes long against a
                        // master of 204800. Three have to grow and the last has to shrink, so
                        // leftover old bytes at its end would be noticed.
                        for (std::size_t i = 0; i < kTargets.size(); ++i) {
                          drive.write_file(
                              "c/" + kTargets[i],
                              std::string(1000 + 90000 * i, static_cast<char>('a' + i)));
                        }
                      }};
  // Targets are copied in search order and the first failure ends the run.
  return {program, [](const DriveFiles& before, const DriveFiles& after, int clean_exit_code) {
            return copied_in_order(before, after, kTargets, clean_exit_code, 1);
          }};
}

EndToEndCase version_file_case() {
  ProgramCase program{
      "version file install", ts::vermark_path(), {}, "", [](const TempDrive& drive) {
        drive.write_file("c/cvn/cvver.ld4", "Corvane\r\nold\r\n2.0\r\n\x1A");
        drive.write_file("c/cvn/os2ver.ld4", "OS/2\r\nversion\r\n5\r\n");
        drive.write_file("floppy/cvver.ld4", diskette_version_file());
      }};
  return {
      program, [](const DriveFiles& before, const DriveFiles& after, int clean_exit_code) {
        // The codes run the other way round from the other cases: 1 goes with the finished
        // install, and 0 with the old file and both halfway states.
        EXPECT_EQ(clean_exit_code, 1);
        std::vector<EndState> states = old_or_new(before, after, Outcome{clean_exit_code, ""}, {0});
        const std::vector<EndState> unmarked =
            installed_unmarked(before, "cvn/cvver.ld4", diskette_version_file(), 0);
        states.insert(states.end(), unmarked.begin(), unmarked.end());
        return states;
      }};
}

// The files are read on both sides of one undisturbed run. A run that changes nothing is reported,
// because old and new would then be the same and later verdicts would mean little.
PreparedCase prepare(const EndToEndCase& end_to_end_case) {
  PreparedCase prepared;
  ProgramFixture fixture(end_to_end_case.program);
  const DriveFiles before = fixture.c_files();
  const RunResult result = fixture.run();
  const DriveFiles after = fixture.c_files();
  EXPECT_NE(before, after) << end_to_end_case.program.name << ": the clean run changed nothing";
  EXPECT_EQ(fixture.outside_changes(), "");
  prepared.clean_exit_code = result.exit_code;
  prepared.states = end_to_end_case.end_states(before, after, result.exit_code);
  // Paths seen only after a disturbed run, such as a leftover temporary file, are not in this set
  // and so are not judged.
  prepared.watched = paths_of(before, after);
  for (const auto& [path, bytes] : after) {
    prepared.largest_file = std::max(prepared.largest_file, bytes.size());
  }
  return prepared;
}

std::string judge_run(const PreparedCase& prepared, const ProgramFixture& fixture,
                      std::optional<int> code) {
  std::string why = judge_end_state(prepared.states, fixture.c_files(), code, prepared.watched);
  // A change outside the drive is added to the verdict, so it breaks the run even when the files
  // on C: are in an allowed state.
  if (const std::string outside = fixture.outside_changes(); !outside.empty()) {
    why += " changed outside the drive: " + outside;
  }
  return why;
}

std::string case_on_backend_name(
    const testing::TestParamInfo<std::tuple<NamedCase<EndToEndCase>, test_support::DriveBackend>>&
        param) {
  return std::string(std::get<0>(param.param).name) + "On" + std::get<1>(param.param).name;
}

}  // namespace safety
