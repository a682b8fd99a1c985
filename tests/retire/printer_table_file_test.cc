#include "retire/printer_table_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tests/retire/add_on_directory.h"
#include "tests/support/fault_sweep_driver.h"
#include "tests/support/retire_fixtures.h"

using test_doubles::FaultPlan;

namespace {

using test_support::AddOnDirectory;
using test_support::Bytes;
using test_support::kPrinterTableFile;
using test_support::printer_table_file;
using test_support::PrinterTable;
using test_support::sample_table_record;

const std::string kTypeATitle = "Upgraded type A printer (C:\\VP)";
const std::string kTypeBTitle = "Upgraded type B printer (C:\\VP)";

std::string title_text(const retire::EntryTitle& title) {
  return std::string(title.begin(), title.end());
}

TEST(BuildEntryTitle, PutsTheDirectoryInTheBracketsOrItsTailBehindDots) {
  const struct {
    int kind;
    std::string directory;
    std::string text;
  } cases[] = {
      {retire::kTypeATable, "C:\\VP", kTypeATitle},
      {retire::kTypeBTable, "C:\\VP", kTypeBTitle},
      {retire::kTypeATable, "C:\\", "Upgraded type A printer (C:\\)"},
      // 34 characters fit whole; 35 are cut to the first backslash in the last 31.
      {retire::kTypeATable, "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDD",
       "Upgraded type A printer (C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDD)"},
      {retire::kTypeATable, "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDD",
       "Upgraded type A printer (...\\BBBBBBBB\\CCCCCCCC\\DDDDD)"},
      {retire::kTypeATable, "C:\\ACCOUNTS\\PRINTERS\\LEGACY\\OLDWP\\DRIVERS",
       "Upgraded type A printer (...\\PRINTERS\\LEGACY\\OLDWP\\DRIVERS)"},
      {retire::kTypeBTable, "C:\\ABCDEFGH.IJK\\ABCDEFGH.IJK\\ABCDEFGH.IJK\\ABCDEFGH.IJK",
       "Upgraded type B printer (...\\ABCDEFGH.IJK\\ABCDEFGH.IJK)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title_text(retire::build_entry_title(c.kind, c.directory)),
              test_support::padded(c.text, 61))
        << c.directory;
  }
}

Bytes new_record() {
  return sample_table_record(0x77);
}

std::array<std::uint8_t, retire::kTableRecordSize> record_array(const Bytes& bytes) {
  std::array<std::uint8_t, retire::kTableRecordSize> record{};
  std::copy_n(bytes.begin(), record.size(), record.begin());
  return record;
}

PrinterTable table(const std::string& title, std::uint8_t seed) {
  return {title, 'A', sample_table_record(seed)};
}

PrinterTable inserted(const std::string& title = kTypeATitle, char kind = 'A') {
  return {title, kind, new_record()};
}

Bytes directory_entry(const std::string& title, char kind, char line_end) {
  return test_support::padded(title, 61) + kind + '\r' + line_end;
}

struct Insertion {
  explicit Insertion(const Bytes& file) { add_on.drive().write_file(kPrinterTableFile, file); }
  bool run(int kind = retire::kTypeATable) {
    const auto record = record_array(new_record());
    return retire::insert_printer_table(add_on.state(), kind, record);
  }
  Bytes file_now() { return add_on.drive().read_file(kPrinterTableFile).value_or("(missing)"); }

  AddOnDirectory add_on{""};
};

// `no_stray_files`: nothing but the printer table file is left in CVN.
void expect_unchanged(Insertion& insertion, std::uint16_t error, const Bytes& old_file,
                      bool no_stray_files = true) {
  EXPECT_EQ(insertion.add_on.state().conversion_error, error);
  EXPECT_TRUE(insertion.file_now() == old_file) << "the printer table file changed";
  if (no_stray_files) {
    EXPECT_EQ(insertion.add_on.drive().list("CVN"),
              std::vector<std::string>(old_file == "(missing)" ? 0 : 1, "PDTABLES.LD4"));
  }
  EXPECT_EQ(insertion.add_on.dos().open_handle_count(), 0U);
}

TEST(InsertPrinterTable, SortsTheNewEntryInAndOpensItsSlot) {
  const PrinterTable default_table = table("Default", 1);
  const PrinterTable epson = table("Epson FX", 2);
  const struct {
    const char* name;
    std::vector<PrinterTable> before;
    std::vector<PrinterTable> after;
    int kind = retire::kTypeATable;
  } cases[] = {
      {"between two entries",
       {default_table, epson, table("Zeta LQ", 3)},
       {default_table, epson, inserted(), table("Zeta LQ", 3)}},
      {"behind every entry",
       {default_table, epson, table("Okidata", 3)},
       {default_table, epson, table("Okidata", 3), inserted()}},
      {"into an empty directory", {}, {inserted()}},
      {"never before entry 0", {table("Zeta", 1)}, {table("Zeta", 1), inserted()}},
      {"before a lower-case title",
       {default_table, table("epson fx", 2)},
       {default_table, inserted(), table("epson fx", 2)}},
      {"behind an equal title",
       {default_table, table(kTypeATitle, 2), table("Zeta", 3)},
       {default_table, table(kTypeATitle, 2), inserted(), table("Zeta", 3)}},
      {"a type B table",
       {default_table, table("Zeta", 2)},
       {default_table, inserted(kTypeBTitle, 'B'), table("Zeta", 2)},
       retire::kTypeBTable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Insertion insertion(printer_table_file(c.before));
    EXPECT_TRUE(insertion.run(c.kind));
    EXPECT_EQ(insertion.add_on.state().conversion_error, 0);
    EXPECT_TRUE(insertion.file_now() == printer_table_file(c.after));
    EXPECT_EQ(insertion.add_on.drive().list("CVN"), std::vector<std::string>{"PDTABLES.LD4"});
  }
}

// What writing the slot in place makes of files that are not the plain layout.
TEST(InsertPrinterTable, KeepsWhatAnInPlaceInsertionWouldKeep) {
  const PrinterTable default_table = table("Default", 1);
  const PrinterTable epson = table("Epson FX", 2);
  const Bytes trailer = test_support::type_a_table(9, 1500);
  Bytes junk_behind_end = printer_table_file({default_table, epson});
  junk_behind_end.replace(2 * 64, 64, std::string(1, '\0') + std::string(62, 'Q') + '\0');
  junk_behind_end.replace(7 * 64, 64, std::string(64, 'G'));
  Bytes blank_ending_entry = printer_table_file({default_table, table("Alpha", 2)});
  blank_ending_entry.replace(2 * 64, 64, directory_entry("Aaa", 'A', '\0'));
  const Bytes missing_record = printer_table_file({default_table, epson}).substr(0, 10240 + 1024);

  const struct {
    const char* name;
    Bytes before;
    Bytes after;
  } cases[] = {
      {"bytes behind the tables: the slot after the last table is overwritten",
       printer_table_file({default_table, epson, table("Zeta LQ", 3)}) + trailer,
       printer_table_file({default_table, epson, inserted(), table("Zeta LQ", 3)}) +
           trailer.substr(1024)},
      {"entries behind the list's end become zero", junk_behind_end,
       printer_table_file({default_table, epson, inserted()})},
      {"the list-ending entry is the last place looked at", blank_ending_entry,
       printer_table_file({default_table, table("Alpha", 2), inserted()})},
      {"a record that stays in place and is missing reads as zeros", missing_record,
       printer_table_file({default_table, {"Epson FX", 'A', Bytes(1024, '\0')}, inserted()})},
      {"a directory of one zero entry", Bytes(64, '\0'), printer_table_file({inserted()})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Insertion insertion(c.before);
    EXPECT_TRUE(insertion.run());
    EXPECT_TRUE(insertion.file_now() == c.after);
  }
}

TEST(InsertPrinterTable, FailsWithoutChangingTheFile) {
  std::vector<PrinterTable> full;
  for (int i = 0; i < 160; ++i) {
    full.push_back(table("Printer " + std::to_string(1000 + i), static_cast<std::uint8_t>(i)));
  }
  const Bytes three =
      printer_table_file({table("Default", 1), table("Epson FX", 2), table("Zeta LQ", 3)});
  const struct {
    const char* name;
    Bytes file;
    std::uint16_t error;
  } cases[] = {
      {"all 160 entries used", printer_table_file(full), 3},
      {"a directory entry cut short", three.substr(0, 100), 2},
      {"an empty file", "", 2},
      {"a table record to move is missing", three.substr(0, 10240 + 2048), 2},
      {"a table record to move is cut short", three.substr(0, 10240 + 3000), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Insertion insertion(c.file);
    EXPECT_FALSE(insertion.run());
    expect_unchanged(insertion, c.error, c.file);
  }
}

TEST(InsertPrinterTable, FailsOnAMissingOrReadOnlyFile) {
  {
    Insertion missing("");
    missing.add_on.drive().remove(kPrinterTableFile);
    EXPECT_FALSE(missing.run());
    expect_unchanged(missing, 2, "(missing)");
  }
  {
    const Bytes file = printer_table_file({table("Default", 1)});
    Insertion read_only(file);
    read_only.add_on.drive().set_mode(kPrinterTableFile, 0444);
    EXPECT_FALSE(read_only.run());
    expect_unchanged(read_only, 2, file);
  }
}

TEST(InsertPrinterTable, KeepsTheFilesAttributes) {
  if (!test_support::user_xattrs_supported()) {
    GTEST_SKIP() << "no user extended attributes under TMPDIR";
  }
  Insertion insertion(printer_table_file({table("Default", 1)}));
  ASSERT_TRUE(insertion.add_on.drive().set_dos_attributes(kPrinterTableFile, 0x26));
  EXPECT_TRUE(insertion.run());
  std::uint8_t attributes = 0;
  ASSERT_TRUE(insertion.add_on.dos().get_attributes("C:\\CVN\\PDTABLES.LD4", attributes));
  EXPECT_EQ(attributes, 0x26);
}

// Every host call of an insertion failed in turn: error 2 and the file as it was, or the
// complete insertion.
TEST(InsertPrinterTable, AFailedHostCallLeavesTheFileAsItWas) {
  const Bytes before =
      printer_table_file({table("Default", 1), table("Epson FX", 2), table("Zeta LQ", 3)}) +
      "trailing";
  const Bytes after = printer_table_file(
      {table("Default", 1), table("Epson FX", 2), inserted(), table("Zeta LQ", 3)});
  std::size_t failures = 0;
  test_support::sweep_every_call(
      "printer table insertion",
      [&](const FaultPlan& plan) {
        Insertion insertion(before);
        insertion.add_on.faults().reset_counts();
        insertion.add_on.faults().fail(plan);
        if (insertion.run()) {
          EXPECT_TRUE(insertion.file_now() == after);
        } else {
          EXPECT_NE(plan.call, 0u) << "the insertion without a fault failed";
          ++failures;
          // A failure inside the layer's making of the temporary file may leave that file
          // behind; the printer table file itself must be as it was.
          expect_unchanged(insertion, 2, before, false);
        }
        return test_support::FaultedRun{insertion.add_on.faults().total_calls(),
                                        insertion.add_on.faults().faults_injected() != 0,
                                        insertion.add_on.dos().open_handle_count(), "", ""};
      },
      {FaultPlan::Span::kOnce});
  EXPECT_GT(failures, 0U);
  for (const test_doubles::FaultKind kind :
       {test_doubles::FaultKind::kOpen, test_doubles::FaultKind::kRead,
        test_doubles::FaultKind::kWrite, test_doubles::FaultKind::kSeek,
        test_doubles::FaultKind::kSync, test_doubles::FaultKind::kRename}) {
    SCOPED_TRACE("every call of kind " + std::to_string(static_cast<int>(kind)));
    Insertion insertion(before);
    insertion.add_on.faults().reset_counts();
    insertion.add_on.faults().fail(kind, FaultPlan::from(1));
    EXPECT_FALSE(insertion.run());
    expect_unchanged(insertion, 2, before);
  }
}

}  // namespace
