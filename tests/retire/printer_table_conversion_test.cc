#include "retire/printer_table_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retire/actions.h"
#include "tests/retire/add_on_directory.h"
#include "tests/support/retire_fixtures.h"

namespace {

using test_support::AddOnDirectory;
using test_support::Bytes;
using test_support::kPrinterTableFile;
using test_support::printer_table_file;
using test_support::PrinterTable;
using test_support::type_a_table;
using test_support::type_b_table;

constexpr std::string_view kQuestion = "\r\n    Convert printer drivers (Y/N)? ";
const std::string kConverting = std::string(kQuestion) + "    Converting... ";
const std::string kDone = kConverting + "Done.\r\n";
const std::string kTooLarge =
    kConverting + "Terminated - sequences in old type B printer table too large.\r\n";
const std::string kFull = kConverting + "Terminated - file of printer tables is full.\r\n";

const PrinterTable kDefault = {"Default", 'A', test_support::sample_table_record(1)};

PrinterTable type_a_entry(const Bytes& table) {
  return {"Upgraded type A printer (C:\\VP)", 'A', test_support::expected_type_a_record(table)};
}
PrinterTable type_b_entry(const Bytes& table) {
  return {"Upgraded type B printer (C:\\VP)", 'B', test_support::expected_type_b_record(table)};
}

// 50 sequences of 4 bytes and one of `last` bytes: 258 bytes counted for a `last` of 7.
Bytes type_b_with_last_sequence(std::size_t last) {
  std::vector<Bytes> sequences(50, Bytes(4, 'S'));
  sequences.push_back(Bytes(last, 'L'));
  return type_b_table(sequences, 5);
}

struct Conversion {
  Conversion(const std::vector<PrinterTable>& tables, const std::optional<Bytes>& a,
             const std::optional<Bytes>& b, std::string input = "y\n")
      : add_on(std::move(input)), before(printer_table_file(tables)) {
    add_on.drive().write_file(kPrinterTableFile, before);
    if (a) {
      add_on.write_add_on_file("VXTBLA.LOD", *a);
    }
    if (b) {
      add_on.write_add_on_file("VXTBLB.LOD", *b);
    }
    add_on.state().printer_tables_found = 1;
  }
  void run() { retire::convert_printer_drivers(add_on.state()); }
  Bytes file_now() { return add_on.drive().read_file(kPrinterTableFile).value_or("(missing)"); }

  AddOnDirectory add_on;
  Bytes before;
};

void expect_outcome(Conversion& conversion, const std::string& output,
                    const std::vector<PrinterTable>& tables) {
  EXPECT_EQ(conversion.add_on.console().output(), output);
  EXPECT_FALSE(conversion.add_on.state().exit_code.has_value());
  EXPECT_EQ(conversion.add_on.state().conversion_error, 0);
  EXPECT_TRUE(conversion.file_now() == printer_table_file(tables));
  EXPECT_EQ(conversion.add_on.dos().open_handle_count(), 0U);
}

TEST(ConvertPrinterDrivers, InsertsBothTablesAsRecords) {
  const struct {
    const char* name;
    Bytes a;
    Bytes b;
  } cases[] = {
      {"exact sizes", type_a_table(3), type_b_with_last_sequence(7)},
      {"longer files: 577 and 1,024 bytes are taken", type_a_table(3, 600),
       type_b_table({Bytes(4, 'S')}, 5, 1100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion conversion({kDefault}, c.a, c.b);
    conversion.run();
    expect_outcome(conversion, kDone, {kDefault, type_a_entry(c.a), type_b_entry(c.b)});
  }
}

TEST(ConvertPrinterDrivers, StoresTypeARecordAsHeaderTableAndZeros) {
  const Bytes a = type_a_table(3, 600);
  Conversion conversion({}, a, type_b_table({Bytes(4, 'S')}, 5));
  conversion.run();
  const Bytes record = test_support::table_record_at(conversion.file_now(), 0);
  EXPECT_EQ(record.substr(0, 5), Bytes("\x00\xBC\x02\x00"
                                       "A",
                                       5));
  EXPECT_EQ(record.substr(5, 577), a.substr(0, 577));
  EXPECT_EQ(record.substr(582), Bytes(1024 - 582, '\0'));
}

TEST(ConvertPrinterDrivers, MovesEveryTypeBPointerToTheRecordsAddressing) {
  // The second sequence lies 16 bytes into the sequence area; 49 empty ones follow.
  std::vector<Bytes> sequences = {Bytes(15, 'F'), Bytes(2, 'G')};
  sequences.resize(51);
  const Bytes b = type_b_table(sequences, 5);
  ASSERT_EQ(test_support::get_u16(b, 59), 16);
  Conversion conversion({}, type_a_table(3), b);
  conversion.run();
  const Bytes record = test_support::table_record_at(conversion.file_now(), 1);
  EXPECT_EQ(record.substr(0, 5), Bytes("\x00\xBC\x02\x00"
                                       "B",
                                       5));
  EXPECT_EQ(record.substr(5, 30), test_support::padded("Upgraded type B printer ()", 30));
  EXPECT_EQ(record.substr(62, 4), "\xF9\xBE\x09\xBF");
}

TEST(ConvertPrinterDrivers, RefusesTypeBSequencesThatDoNotFit) {
  Bytes shared_pointer_out_of_buffer = type_b_table({Bytes(4, 'S')}, 5);
  test_support::put_u16(shared_pointer_out_of_buffer, 57, 263);
  Bytes every_pointer_at_last_byte = type_b_table({Bytes(4, 'S')}, 5);
  for (const std::size_t offset : test_support::type_b_pointer_offsets()) {
    test_support::put_u16(every_pointer_at_last_byte, offset, 262);
  }
  every_pointer_at_last_byte[1023] = '\0';

  const struct {
    const char* name;
    Bytes b;
    bool fits;
  } cases[] = {
      {"258 bytes counted", type_b_with_last_sequence(7), true},
      {"259 bytes counted", type_b_with_last_sequence(8), false},
      {"one sequence of 4 counted in 51 slots", type_b_table({Bytes(4, 'S')}, 5), true},
      {"one sequence of 5 counted in 51 slots", type_b_table({Bytes(5, 'S')}, 5), false},
      {"a pointer whose length byte lies outside the buffer", shared_pointer_out_of_buffer, false},
      {"pointers at the buffer's last byte", every_pointer_at_last_byte, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes a = type_a_table(3);
    Conversion conversion({kDefault}, a, c.b);
    conversion.run();
    if (c.fits) {
      expect_outcome(conversion, kDone, {kDefault, type_a_entry(a), type_b_entry(c.b)});
    } else {
      expect_outcome(conversion, kTooLarge, {kDefault, type_a_entry(a)});
    }
  }
}

TEST(ConvertPrinterDrivers, ReportsAFullFileAndGoesOn) {
  std::vector<PrinterTable> full;
  for (int i = 0; i < 160; ++i) {
    full.push_back({"Printer " + std::to_string(1000 + i), 'A',
                    test_support::sample_table_record(static_cast<std::uint8_t>(i))});
  }
  Conversion conversion(full, type_a_table(3), type_b_table({Bytes(4, 'S')}, 5));
  conversion.run();
  expect_outcome(conversion, kFull, full);
}

TEST(ConvertPrinterDrivers, EndsTheRunWhenAFileOperationFails) {
  const Bytes a = type_a_table(3);
  const Bytes b = type_b_table({Bytes(4, 'S')}, 5);
  const struct {
    const char* name;
    std::optional<Bytes> a;
    std::optional<Bytes> b;
    bool type_a_inserted;
  } cases[] = {
      {"type A table of 500 bytes", type_a_table(3, 500), b, false},
      {"type A table missing", std::nullopt, b, false},
      {"type B table missing", a, std::nullopt, true},
      {"type B table of 1,023 bytes", a, b.substr(0, 1023), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion conversion({kDefault}, c.a, c.b);
    conversion.run();
    EXPECT_EQ(conversion.add_on.console().output(), kConverting);
    EXPECT_EQ(conversion.add_on.state().exit_code, 2);
    EXPECT_TRUE(conversion.file_now() ==
                printer_table_file(c.type_a_inserted
                                       ? std::vector<PrinterTable>{kDefault, type_a_entry(a)}
                                       : std::vector<PrinterTable>{kDefault}));
    EXPECT_EQ(conversion.add_on.dos().open_handle_count(), 0U);
  }
}

TEST(ConvertPrinterDrivers, EndsTheRunWhenATableCannotBeOpened) {
  Conversion unopenable({kDefault}, std::nullopt, type_b_table({Bytes(4, 'S')}, 5));
  unopenable.add_on.drive().make_directory("VP/VXTBLA.LOD");
  unopenable.run();
  EXPECT_EQ(unopenable.add_on.console().output(), kConverting);
  EXPECT_EQ(unopenable.add_on.state().exit_code, 2);

  Conversion no_printer_file({kDefault}, type_a_table(3), type_b_table({Bytes(4, 'S')}, 5));
  no_printer_file.add_on.drive().remove(kPrinterTableFile);
  no_printer_file.run();
  EXPECT_EQ(no_printer_file.add_on.console().output(), kConverting);
  EXPECT_EQ(no_printer_file.add_on.state().exit_code, 2);
}

TEST(ConvertPrinterDrivers, AsksOnlyWhenTheTablesWereFound) {
  const Bytes a = type_a_table(3);
  const Bytes b = type_b_table({Bytes(4, 'S')}, 5);
  Conversion declined({kDefault}, a, b, "n\n");
  declined.run();
  EXPECT_EQ(declined.add_on.console().output(), kQuestion);
  EXPECT_EQ(declined.add_on.state().printer_tables_found, 0);
  EXPECT_TRUE(declined.file_now() == declined.before);

  Conversion not_found({kDefault}, a, b);
  not_found.add_on.state().printer_tables_found = 0;
  not_found.run();
  EXPECT_EQ(not_found.add_on.console().output(), "");
  EXPECT_TRUE(not_found.file_now() == not_found.before);
}

}  // namespace
