#include "retire/start_list_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retire/actions.h"
#include "tests/retire/add_on_directory.h"
#include "tests/support/fault_sweep_driver.h"
#include "tests/support/retire_fixtures.h"

using test_doubles::FaultPlan;

namespace {

using test_support::AddOnDirectory;
using test_support::Bytes;
using test_support::kStartListFile;
using test_support::kTempStartListFile;
using test_support::object_entry;
using test_support::start_list;
using test_support::start_record;
using test_support::start_record_titled;

constexpr std::string_view kQuestion = "\r\n    Convert object list (Y/N)? ";
const std::string kDone = std::string(kQuestion) + "    Converting... Done.\r\n";
const std::string kFailed = std::string(kQuestion) + "    Converting... ";

// A start list record with bytes no conversion sets, to show it passes through unchanged.
Bytes kept_record(const std::string& title) {
  return start_record_titled(title, '\x5A');
}

Bytes converted(const std::string& title, const std::string& code = "BU",
                const std::string& tag = "WPX") {
  return start_record(
      {.title = title, .app_code = code, .directory = "C:\\VP", .program_tag = tag});
}

struct Merge {
  explicit Merge(const Bytes& start, const Bytes& objects, std::string input = "y\n")
      : add_on(std::move(input)) {
    add_on.drive().write_file(kStartListFile, start);
    add_on.write_add_on_file("VXOLIST.LOD", objects);
    add_on.state().object_list_found = 1;
  }
  void run() { retire::convert_object_list(add_on.state()); }
  Bytes start_list_now() { return add_on.drive().read_file(kStartListFile).value_or("(missing)"); }
  std::optional<Bytes> temporary_now() { return add_on.drive().read_file(kTempStartListFile); }

  AddOnDirectory add_on;
};

void expect_merged(Merge& merge, const Bytes& expected) {
  EXPECT_EQ(merge.add_on.console().output(), kDone);
  EXPECT_FALSE(merge.add_on.state().exit_code.has_value());
  EXPECT_EQ(merge.start_list_now(), expected);
  EXPECT_FALSE(merge.temporary_now().has_value())
      << "the temporary file took the start list's name";
  EXPECT_EQ(merge.add_on.dos().open_handle_count(), 0U);
}

void expect_failed(Merge& merge, const Bytes& old_start_list) {
  EXPECT_EQ(merge.add_on.console().output(), kFailed);
  EXPECT_EQ(merge.add_on.state().exit_code, 1);
  EXPECT_EQ(merge.start_list_now(), old_start_list);
  EXPECT_EQ(merge.add_on.dos().open_handle_count(), 0U);
}

TEST(MergeStartList, SortsInConvertedEntriesAndDropsDuplicatesAndLeftOutCodes) {
  const Bytes start = start_list({kept_record("Accounts"), kept_record("Payroll")});
  const Bytes objects = test_support::concatenated({
      object_entry("Budget", "BU", "", "WPX"),
      object_entry("Shell", "OS", "", "SHL"),
      object_entry("payroll", "PA", "", "PAY"),
  });
  Merge merge(start, objects);
  merge.run();
  expect_merged(merge,
                start_list({kept_record("Accounts"), converted("Budget"), kept_record("Payroll")}));
}

TEST(MergeStartList, LeavesOutExactlyTheCodesVtVlAndOs) {
  const Bytes start = start_list({kept_record("Memo")});
  const Bytes objects = test_support::concatenated({
      object_entry("Editor", "VT", "", "VTE"),
      object_entry("Plex", "VL", "", "VLX"),
      object_entry("Shell", "OS", "", "SHL"),
      object_entry("Lower vt", "vt", "", "LVT"),
      object_entry("Mixed Os", "Os", "", "MOS"),
  });
  Merge merge(start, objects);
  merge.run();
  expect_merged(merge, start_list({converted("Lower vt", "vt", "LVT"), kept_record("Memo"),
                                   converted("Mixed Os", "Os", "MOS")}));
}

TEST(MergeStartList, RewritesTheHeaderWhenEveryEntryIsLeftOut) {
  const Bytes records = kept_record("Accounts") + kept_record("Payroll");
  Merge merge(Bytes("\x07\x07\x07\x07\x07", 5) + records,
              object_entry("Editor", "VT", "", "VTE") + object_entry("Shell", "OS", "", "SHL"));
  merge.run();
  expect_merged(merge, test_support::start_list_header() + records);
}

TEST(MergeStartList, TakesWholeRecordsOnly) {
  const struct {
    const char* name;
    Bytes start;
    Bytes expected;
  } cases[] = {
      {"start list shorter than its header", Bytes("\0\0\1", 3), start_list({converted("Budget")})},
      {"start list ending in a piece of a record",
       start_list({kept_record("Accounts")}) + Bytes(244, 'x'),
       start_list({kept_record("Accounts"), converted("Budget")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Merge merge(c.start, object_entry("Budget", "BU", "", "WPX") + Bytes(69, 'y'));
    merge.run();
    expect_merged(merge, c.expected);
  }
}

TEST(MergeStartList, DropsEmptyTitlesAndRepeatsWithinTheRun) {
  Bytes untitled = kept_record("");
  const Bytes start = start_list({untitled, untitled, kept_record("Alpha")});
  Merge merge(start, object_entry("Alpha", "AL", "", "ALP") +
                         object_entry("ALPHA", "AL", "", "ALP") +
                         object_entry("Beta", "BE", "", "BET"));
  merge.run();
  expect_merged(merge, start_list({kept_record("Alpha"), converted("Beta", "BE", "BET")}));
}

TEST(MergeStartList, ComparesATitleWithoutNulWithinItsField) {
  // Two records whose 31-byte title fields are equal and hold no NUL: the second is a
  // duplicate, whatever follows the field.
  Bytes first = kept_record("x");
  first.replace(0, 31, std::string(31, 'T'));
  Bytes second = first;
  second[31] = 'Q';
  Merge merge(start_list({first, second}), object_entry("Zulu", "ZU", "", "ZUL"));
  merge.run();
  expect_merged(merge, start_list({first, converted("Zulu", "ZU", "ZUL")}));
}

TEST(MergeStartList, FailsWhenNeitherListHasARecord) {
  const Bytes start = test_support::start_list_header();
  Merge merge(start, object_entry("Editor", "VT", "", "VTE"));
  merge.run();
  expect_failed(merge, start);
  EXPECT_EQ(merge.temporary_now(), test_support::start_list_header());
}

TEST(MergeStartList, FailsWithoutAStartList) {
  Merge merge("", object_entry("Budget", "BU", "", "WPX"));
  merge.add_on.drive().remove(kStartListFile);
  merge.run();
  expect_failed(merge, "(missing)");
  EXPECT_EQ(merge.temporary_now(), test_support::start_list_header());
}

TEST(MergeStartList, FailsWithoutAnObjectList) {
  const Bytes start = start_list({kept_record("Accounts")});
  Merge merge(start, "");
  merge.add_on.drive().remove("VP/VXOLIST.LOD");
  merge.run();
  expect_failed(merge, start);
}

TEST(MergeStartList, FailsWhenTheTemporaryFileCannotBeMade) {
  const Bytes start = start_list({kept_record("Accounts")});
  Merge merge(start, object_entry("Budget", "BU", "", "WPX"));
  merge.add_on.drive().write_file(kTempStartListFile, "old");
  merge.add_on.drive().set_mode(kTempStartListFile, 0444);
  merge.run();
  expect_failed(merge, start);
  EXPECT_EQ(merge.temporary_now(), "old");
}

TEST(MergeStartList, DoesNotReplaceAReadOnlyStartList) {
  const Bytes start = start_list({kept_record("Accounts")});
  Merge merge(start, object_entry("Budget", "BU", "", "WPX"));
  merge.add_on.drive().set_mode(kStartListFile, 0444);
  merge.run();
  expect_failed(merge, start);
}

TEST(MergeStartList, NewStartListHasTheAttributesOfACreatedFile) {
  if (!test_support::user_xattrs_supported()) {
    GTEST_SKIP() << "no user extended attributes under TMPDIR";
  }
  Merge merge(start_list({kept_record("Accounts")}), object_entry("Budget", "BU", "", "WPX"));
  ASSERT_TRUE(merge.add_on.drive().set_dos_attributes(kStartListFile, 0x22));
  merge.run();
  std::uint8_t attributes = 0;
  ASSERT_TRUE(merge.add_on.dos().get_attributes("C:\\CVN\\VXSTRTLT.LD4", attributes));
  EXPECT_EQ(attributes, 0x20);
}

TEST(MergeStartList, FailsOnAnEntryWhoseDirectoryDoesNotFit) {
  const Bytes start = start_list({kept_record("Accounts")});
  Merge merge(start, object_entry("Budget", "BU", "", "WPX"));
  merge.add_on.state().found_directory = "C:\\" + std::string(62, 'D');
  merge.run();
  expect_failed(merge, start);
}

TEST(MergeStartList, AnsweringNoOrNoObjectListDoesNothing) {
  const Bytes start = start_list({kept_record("Accounts")});
  {
    Merge merge(start, object_entry("Budget", "BU", "", "WPX"), "n\n");
    merge.run();
    EXPECT_EQ(merge.add_on.console().output(), kQuestion);
    EXPECT_EQ(merge.start_list_now(), start);
    EXPECT_EQ(merge.add_on.state().object_list_found, 0);
  }
  {
    Merge merge(start, object_entry("Budget", "BU", "", "WPX"));
    merge.add_on.state().object_list_found = 0;
    merge.run();
    EXPECT_EQ(merge.add_on.console().output(), "");
    EXPECT_EQ(merge.add_on.console().bytes_read(), 0U);
  }
}

TEST(MergeStartList, ASecondMergeStartsFromTheFirstOnesResult) {
  AddOnDirectory add_on("y\ny\n", {}, {"VP2"});
  add_on.drive().write_file(kStartListFile, test_support::start_list_header());
  add_on.write_add_on_file("VXOLIST.LOD", object_entry("Zeta", "ZE", "", "ZET"));
  add_on.drive().write_file("VP2/VXOLIST.LOD", object_entry("Shell", "OS", "", "SHL"));
  retire::RunState& state = add_on.state();

  state.object_list_found = 1;
  retire::convert_object_list(state);
  ASSERT_TRUE(add_on.dos().change_directory("\\VP2"));
  state.found_directory = add_on.dos().full_current_directory();
  state.object_list_found = 1;
  retire::convert_object_list(state);

  EXPECT_EQ(add_on.console().output(), kDone + kDone);
  EXPECT_EQ(add_on.drive().read_file(kStartListFile), start_list({converted("Zeta", "ZE", "ZET")}));
}

// Start lists of more than a block in the merge's reading and writing, so that records lie
// across the blocks' ends: 6,000 start records titled with the even numbers; 700 entries with
// the odd numbers between them and past them, every tenth within their range repeating a start
// title in capitals, and every seventh left out.
struct LargeMerge {
  Bytes start;
  Bytes objects;
  Bytes merged;
};

std::string numbered(const char* word, int number) {
  const std::string digits = std::to_string(number);
  return word + std::string(5 - digits.size(), '0') + digits;
}

LargeMerge large_merge() {
  constexpr int kStartRecords = 6000;
  constexpr int kEntries = 700;
  std::vector<Bytes> start_records;
  for (int n = 0; n < kStartRecords; ++n) {
    start_records.push_back(kept_record(numbered("Application ", 2 * n)));
  }
  std::vector<Bytes> entries;
  std::vector<std::pair<int, Bytes>> added;  // title number, converted record
  for (int k = 0; k < kEntries; ++k) {
    const bool repeats = k % 10 == 0 && 20 * k < 2 * kStartRecords;
    const int number = repeats ? 20 * k : 20 * k + 1;
    const std::string code = k % 7 == 3 ? "OS" : "BU";
    entries.push_back(
        object_entry(numbered(repeats ? "APPLICATION " : "Application ", number), code, "", "WPX"));
    if (!repeats && code != "OS") {
      added.emplace_back(number, converted(numbered("Application ", number)));
    }
  }
  std::vector<Bytes> merged;
  std::size_t next_added = 0;
  for (int n = 0; n < kStartRecords; ++n) {
    for (; next_added < added.size() && added[next_added].first < 2 * n; ++next_added) {
      merged.push_back(added[next_added].second);
    }
    merged.push_back(start_records[static_cast<std::size_t>(n)]);
  }
  for (; next_added < added.size(); ++next_added) {
    merged.push_back(added[next_added].second);
  }
  return {start_list(start_records), test_support::concatenated(entries), start_list(merged)};
}

TEST(MergeStartList, MergesListsOfSeveralBlocks) {
  const LargeMerge large = large_merge();
  ASSERT_GT(large.start.size(), 1024U * 1024U);
  Merge merge(large.start, large.objects);
  merge.run();
  expect_merged(merge, large.merged);
}

// Every host call of a merge failed in turn: the merge either fails and leaves the start list
// as it was, or succeeds with the complete new start list.
void expect_old_or_new_when_any_call_fails(const Bytes& start, const Bytes& objects,
                                           const Bytes& merged) {
  std::size_t failures = 0;
  test_support::sweep_every_call(
      "start list merge",
      [&](const FaultPlan& plan) {
        Merge merge(start, objects);
        merge.add_on.faults().reset_counts();
        merge.add_on.faults().fail(plan);
        merge.run();
        if (plan.call != 0 && merge.add_on.state().exit_code.has_value()) {
          ++failures;
          expect_failed(merge, start);
        } else {
          expect_merged(merge, merged);
        }
        return test_support::FaultedRun{merge.add_on.faults().total_calls(),
                                        merge.add_on.faults().faults_injected() != 0,
                                        merge.add_on.dos().open_handle_count(), "", ""};
      },
      {FaultPlan::Span::kOnce});
  EXPECT_GT(failures, 0U);
}

TEST(MergeStartList, AFailedHostCallLeavesTheStartListAsItWas) {
  const Bytes start = start_list({kept_record("Accounts"), kept_record("Payroll")});
  const Bytes objects =
      object_entry("Budget", "BU", "", "WPX") + object_entry("Zulu", "ZU", "", "ZUL");
  const Bytes merged = start_list({kept_record("Accounts"), converted("Budget"),
                                   kept_record("Payroll"), converted("Zulu", "ZU", "ZUL")});
  expect_old_or_new_when_any_call_fails(start, objects, merged);
}

TEST(MergeStartList, AFailedHostCallInALargeMergeLeavesTheStartListAsItWas) {
  const LargeMerge large = large_merge();
  expect_old_or_new_when_any_call_fails(large.start, large.objects, large.merged);
}

// The exits the merge names: the header write, a record write, positioning the start list,
// reading either list, making the new list durable and putting it in place.
TEST(MergeStartList, FailsWhenAnyWriteSeekReadSyncOrRenameFails) {
  const Bytes start = start_list({kept_record("Accounts")});
  const Bytes objects = object_entry("Budget", "BU", "", "WPX");
  for (const test_doubles::FaultKind kind :
       {test_doubles::FaultKind::kWrite, test_doubles::FaultKind::kSeek,
        test_doubles::FaultKind::kRead, test_doubles::FaultKind::kSync,
        test_doubles::FaultKind::kRename}) {
    SCOPED_TRACE("fault kind " + std::to_string(static_cast<int>(kind)));
    Merge merge(start, objects);
    merge.add_on.faults().reset_counts();
    merge.add_on.faults().fail(kind, FaultPlan::from(1));
    merge.run();
    expect_failed(merge, start);
  }
}

}  // namespace
