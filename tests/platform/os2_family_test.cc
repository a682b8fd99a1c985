#include "platform/runtime/os2_family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/dos_on_drive.h"
#include "tests/support/fault_sweep_driver.h"
#include "tests/support/temp_drive.h"

using test_doubles::FaultKind;
using test_doubles::FaultPlan;

namespace platform::os2 {
namespace {

using test_support::DosOnDrive;
using test_support::TempDrive;

constexpr USHORT kFindBufferLength = FILEFINDBUF::kSize;

// The drive is laid out before the Dos first looks at it.
class Os2FamilyTest : public ::testing::Test {
 protected:
  Os2FamilyTest() {
    drive_.make_directory("C1CVN");
    drive_.make_directory("C2CVN");
    drive_.make_directory("XCVN");
    drive_.write_file("C3CVN", std::string(0x10203, 'f'));
    drive_.write_file("DATA.LD4", "0123456789");
    drive_.write_file("RO.LD4", "read only");
    drive_.set_mode("RO.LD4", 0444);
    drive_.write_file("HELD.LD4", "held");
    drive_.write_file("CVN/TARGET.LD4", "old target");
  }

  USHORT open(const char* path, USHORT open_flag, USHORT open_mode, HFILE& handle, USHORT& action) {
    return family_.DosOpen(path, &handle, &action, 0, 0, open_flag, open_mode, 0);
  }

  std::string read_through(HFILE handle) {
    std::string data;
    char buffer[4];
    USHORT got = 0;
    while (family_.DosRead(handle, buffer, sizeof buffer, &got) == 0 && got > 0) {
      data.append(buffer, got);
    }
    return data;
  }

  TempDrive drive_;
  DosOnDrive host_{drive_};
  Family family_{host_.dos()};
};

TEST_F(Os2FamilyTest, FindFillsTheBufferLayoutInSearchOrder) {
  HDIR handle = kHdirSystem;
  USHORT count = 1;
  FILEFINDBUF found;
  found.bytes.fill(0xEE);
  ASSERT_EQ(family_.DosFindFirst("\\??CVN", &handle, 0x10, &found, kFindBufferLength, &count, 0),
            0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(handle, kHdirSystem);
  std::array<std::uint8_t, FILEFINDBUF::kSize> expected{};
  expected[20] = 0x10;  // attribute word
  expected[22] = 5;     // name length
  const std::string name = "C1CVN";
  std::copy(name.begin(), name.end(), expected.begin() + 23);
  EXPECT_EQ(found.bytes, expected);

  std::vector<std::string> names{found.name()};
  std::vector<USHORT> attributes{found.attribute()};
  while (true) {
    count = 1;
    const USHORT result = family_.DosFindNext(handle, &found, kFindBufferLength, &count);
    if (result != 0) {
      EXPECT_EQ(result, 18);
      EXPECT_EQ(count, 0);
      break;
    }
    names.emplace_back(found.name());
    attributes.push_back(found.attribute());
    if (names.back() == "C3CVN") {
      EXPECT_EQ(found.file_size(), 0x10203u);
      EXPECT_EQ(found.bytes[12], 0x03);  // little-endian size
      EXPECT_EQ(found.bytes[13], 0x02);
      EXPECT_EQ(found.bytes[14], 0x01);
      EXPECT_EQ(found.name_length(), 5);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"C1CVN", "C2CVN", "C3CVN"}));
  EXPECT_EQ(attributes, (std::vector<USHORT>{0x10, 0x10, 0x20}));
}

TEST_F(Os2FamilyTest, FindResultCodesAndHandles) {
  FILEFINDBUF found;
  HDIR handle = kHdirSystem;
  USHORT count = 1;
  EXPECT_EQ(family_.DosFindFirst("\\*.XYZ", &handle, 0x10, &found, kFindBufferLength, &count, 0),
            2);
  EXPECT_EQ(count, 0);
  count = 1;
  EXPECT_EQ(family_.DosFindFirst("\\NODIR\\*.*", &handle, 0, &found, kFindBufferLength, &count, 0),
            3);
  count = 1;
  EXPECT_EQ(family_.DosFindFirst("\\*.*", &handle, 0, &found, kFindBufferLength - 1, &count, 0),
            kErrorBufferOverflow);
  EXPECT_EQ(family_.DosFindNext(7, &found, kFindBufferLength, &count), kInvalidHandle);

  // Two searches side by side: a new handle does not disturb the system one.
  count = 1;
  ASSERT_EQ(family_.DosFindFirst("\\C?CVN", &handle, 0x10, &found, kFindBufferLength, &count, 0),
            0);
  HDIR second = kHdirCreate;
  ASSERT_EQ(family_.DosFindFirst("\\*.LD4", &second, 0, &found, kFindBufferLength, &count, 0), 0);
  EXPECT_NE(second, kHdirSystem);
  EXPECT_NE(second, kHdirCreate);
  EXPECT_STREQ(found.name(), "DATA.LD4");
  ASSERT_EQ(family_.DosFindNext(handle, &found, kFindBufferLength, &count), 0);
  EXPECT_STREQ(found.name(), "C2CVN");
  ASSERT_EQ(family_.DosFindNext(second, &found, kFindBufferLength, &count), 0);
  EXPECT_STREQ(found.name(), "HELD.LD4");
}

TEST_F(Os2FamilyTest, QueryFileMode) {
  USHORT attribute = 0;
  ASSERT_EQ(family_.DosQFileMode("\\DATA.LD4", &attribute, 0), 0);
  EXPECT_EQ(attribute, 0x20);
  ASSERT_EQ(family_.DosQFileMode("\\RO.LD4", &attribute, 0), 0);
  EXPECT_EQ(attribute, 0x21);
  ASSERT_EQ(family_.DosQFileMode("\\C1CVN", &attribute, 0), 0);
  EXPECT_EQ(attribute, 0x10);
  EXPECT_EQ(family_.DosQFileMode("\\C1CVN\\SYBASRW.LD4", &attribute, 0), 2);
  EXPECT_EQ(family_.DosQFileMode("\\NODIR\\SYBASRW.LD4", &attribute, 0), 3);
}

TEST_F(Os2FamilyTest, OpenFlagsAndModes) {
  struct Case {
    const char* path;
    USHORT open_flag;
    USHORT open_mode;
    USHORT result;
    USHORT action;
  };
  const std::vector<Case> cases{
      {"\\DATA.LD4", 0x01, 0x20, 0, 1},
      {"\\DATA.LD4", 0x01, 0x22, 0, 1},
      {"\\DATA.LD4", 0x01, 0x42, 0, 1},
      {"\\MISSING.LD4", 0x01, 0x20, kErrorOpenFailed, 0},
      {"\\NODIR\\X.LD4", 0x01, 0x20, 3, 0},
      {"\\RO.LD4", 0x01, 0x22, 5, 0},
      {"\\RO.LD4", 0x01, 0x20, 0, 1},
      {"\\C1CVN", 0x01, 0x20, 5, 0},
      {"\\DATA.LD4", 0x10, 0x22, kErrorOpenFailed, 0},
      {"\\DATA.LD4", 0x00, 0x20, kErrorInvalidParameter, 0},
      {"\\DATA.LD4", 0x03, 0x20, kErrorInvalidParameter, 0},
      {"\\DATA.LD4", 0x21, 0x20, kErrorInvalidParameter, 0},
      {"\\DATA.LD4", 0x01, 0x8020, kErrorInvalidParameter, 0},
      {"\\DATA.LD4", 0x01, 0x23, kInvalidAccess, 0},
      {"\\DATA.LD4", 0x01, 0x02, kInvalidAccess, 0},
      {"\\DATA.LD4", 0x01, 0x52, kInvalidAccess, 0},
      {"\\DATA.LD4", 0x02, 0x20, kInvalidAccess, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.path << " flag " << c.open_flag << " mode " << c.open_mode);
    HFILE handle = 0;
    USHORT action = 0;
    EXPECT_EQ(open(c.path, c.open_flag, c.open_mode, handle, action), c.result);
    if (c.result == 0) {
      EXPECT_EQ(action, c.action);
      EXPECT_EQ(family_.DosClose(handle), 0);
    }
  }
  EXPECT_EQ(host_.dos().open_handle_count(), 0u);
  EXPECT_EQ(drive_.read_file("DATA.LD4"), "0123456789");
}

TEST_F(Os2FamilyTest, ReplaceAndCreateFlags) {
  HFILE handle = 0;
  USHORT action = 0;
  ASSERT_EQ(open("\\DATA.LD4", 0x12, 0x22, handle, action), 0);
  EXPECT_EQ(action, 3);
  USHORT written = 0;
  ASSERT_EQ(family_.DosWrite(handle, "new", 3, &written), 0);
  EXPECT_EQ(written, 3);
  ASSERT_EQ(family_.DosClose(handle), 0);
  EXPECT_EQ(drive_.read_file("DATA.LD4"), "new");

  ASSERT_EQ(open("\\CVN\\MADE.LD4", 0x10, 0x12, handle, action), 0);
  EXPECT_EQ(action, 2);
  ASSERT_EQ(family_.DosClose(handle), 0);
  USHORT attribute = 0;
  ASSERT_EQ(family_.DosQFileMode("\\CVN\\MADE.LD4", &attribute, 0), 0);
  EXPECT_EQ(attribute, 0x20);
  EXPECT_EQ(drive_.read_file("CVN/MADE.LD4"), "");
}

TEST_F(Os2FamilyTest, ACreatedFileIsOpenWithTheAccessAndSharingAskedFor) {
  DosOnDrive other_host(drive_);
  Family other(other_host.dos());
  HFILE handle = 0;
  HFILE held = 0;
  USHORT action = 0;
  USHORT written = 0;
  ASSERT_EQ(open("\\CVN\\DENIED.LD4", 0x10, 0x12, handle, action), 0);
  EXPECT_EQ(other.DosOpen("\\CVN\\DENIED.LD4", &held, &action, 0, 0, 0x01, 0x40, 0),
            kSharingViolation);
  ASSERT_EQ(family_.DosClose(handle), 0);

  ASSERT_EQ(open("\\CVN\\READ.LD4", 0x10, 0x40, handle, action), 0);
  EXPECT_EQ(family_.DosWrite(handle, "x", 1, &written), kAccessDenied);
  ASSERT_EQ(family_.DosClose(handle), 0);
  EXPECT_EQ(drive_.read_file("CVN/READ.LD4"), "");
}

// Every host call of an open that makes a hidden file, failed in turn: the open either succeeds
// or leaves no file behind.
TEST(Os2Family, AFailedCreatingOpenLeavesNoFile) {
  const bool with_attributes = test_support::user_xattrs_supported();
  const auto creating_open = [&](const FaultPlan& plan) {
    TempDrive drive;
    drive.make_directory("CVN");
    DosOnDrive host(drive);
    Family family(host.dos());
    host.faults().reset_counts();
    host.faults().fail(plan);
    HFILE handle = 0;
    USHORT action = 0;
    const USHORT result =
        family.DosOpen("\\CVN\\MADE.LD4", &handle, &action, 0, 0x02, 0x10, 0x12, 0);
    // The open's calls are swept; the close after it is not failed.
    const std::size_t calls = host.faults().total_calls();
    const bool fault_reached = host.faults().faults_injected() != 0;
    host.faults().clear_faults();
    if (result == 0) {
      EXPECT_EQ(family.DosClose(handle), 0);
    }
    EXPECT_EQ(drive.list("CVN"),
              result == 0 ? std::vector<std::string>{"MADE.LD4"} : std::vector<std::string>{});
    if (plan.call == 0) {
      EXPECT_EQ(result == 0, with_attributes);
    }
    return test_support::FaultedRun{calls, fault_reached, host.dos().open_handle_count(), "", ""};
  };
  test_support::sweep_every_call("creating open", creating_open, {FaultPlan::Span::kOnce});
}

TEST_F(Os2FamilyTest, SharingWithAnotherProcess) {
  DosOnDrive other_host(drive_);
  Family other(other_host.dos());
  HFILE held = 0;
  USHORT action = 0;
  ASSERT_EQ(other.DosOpen("\\HELD.LD4", &held, &action, 0, 0, 0x01, 0x22, 0), 0);

  HFILE handle = 0;
  EXPECT_EQ(open("\\HELD.LD4", 0x01, 0x22, handle, action), kSharingViolation);
  EXPECT_EQ(open("\\HELD.LD4", 0x01, 0x20, handle, action), kSharingViolation)
      << "the other holds it open for writing";
  EXPECT_EQ(open("\\HELD.LD4", 0x01, 0x40, handle, action), 0);
  EXPECT_EQ(read_through(handle), "held");
  EXPECT_EQ(family_.DosClose(handle), 0);

  ASSERT_EQ(other.DosClose(held), 0);
  ASSERT_EQ(open("\\HELD.LD4", 0x01, 0x22, handle, action), 0);
  EXPECT_EQ(family_.DosClose(handle), 0);
}

TEST_F(Os2FamilyTest, ReadWriteAndCloseOnHandles) {
  HFILE handle = 0;
  USHORT action = 0;
  ASSERT_EQ(open("\\DATA.LD4", 0x01, 0x22, handle, action), 0);
  EXPECT_EQ(read_through(handle), "0123456789");
  USHORT written = 0;
  ASSERT_EQ(family_.DosWrite(handle, "ab", 2, &written), 0);
  ASSERT_EQ(family_.DosClose(handle), 0);
  EXPECT_EQ(drive_.read_file("DATA.LD4"), "0123456789ab");

  USHORT got = 0;
  char byte = 0;
  EXPECT_EQ(family_.DosRead(handle, &byte, 1, &got), kInvalidHandle);
  EXPECT_EQ(family_.DosWrite(handle, "x", 1, &written), kInvalidHandle);
  EXPECT_EQ(family_.DosClose(handle), kInvalidHandle);

  ASSERT_EQ(open("\\DATA.LD4", 0x01, 0x20, handle, action), 0);
  EXPECT_EQ(family_.DosWrite(handle, "x", 1, &written), kAccessDenied);
  EXPECT_EQ(family_.DosClose(handle), 0);
}

TEST_F(Os2FamilyTest, AReplacementTakesTheTargetsPlaceOnlyWhenKept) {
  const bool xattrs = test_support::user_xattrs_supported();
  if (xattrs) {
    ASSERT_TRUE(drive_.set_dos_attributes("CVN/TARGET.LD4", 0x22));
  }
  HFILE replacement = 0;
  USHORT written = 0;
  ASSERT_EQ(family_.begin_replacement("\\CVN\\TARGET.LD4", &replacement), 0);
  ASSERT_EQ(family_.DosWrite(replacement, "discarded", 9, &written), 0);
  ASSERT_EQ(family_.discard_replacement(replacement), 0);
  EXPECT_EQ(drive_.read_file("CVN/TARGET.LD4"), "old target");
  EXPECT_EQ(drive_.list("CVN"), std::vector<std::string>{"TARGET.LD4"});

  ASSERT_EQ(family_.begin_replacement("\\CVN\\TARGET.LD4", &replacement), 0);
  ASSERT_EQ(family_.DosWrite(replacement, "new", 3, &written), 0);
  ASSERT_EQ(family_.keep_replacement(replacement), 0);
  EXPECT_EQ(drive_.read_file("CVN/TARGET.LD4"), "new");
  EXPECT_EQ(drive_.list("CVN"), std::vector<std::string>{"TARGET.LD4"});
  if (xattrs) {
    USHORT attribute = 0;
    ASSERT_EQ(family_.DosQFileMode("\\CVN\\TARGET.LD4", &attribute, 0), 0);
    EXPECT_EQ(attribute, 0x22);
  }
  EXPECT_EQ(family_.keep_replacement(replacement), kInvalidHandle);
  EXPECT_EQ(host_.dos().open_handle_count(), 0u);
}

TEST_F(Os2FamilyTest, ExitWritesOutOpenFilesDropsReplacementsAndEndsWithTheCode) {
  EXPECT_EXIT(
      {
        HFILE handle = 0;
        USHORT action = 0;
        USHORT written = 0;
        HFILE replacement = 0;
        if (open("\\CVN\\OUT.LD4", 0x12, 0x22, handle, action) != 0 ||
            family_.DosWrite(handle, "buffered", 8, &written) != 0 ||
            family_.begin_replacement("\\CVN\\TARGET.LD4", &replacement) != 0 ||
            family_.DosWrite(replacement, "partial", 7, &written) != 0) {
          std::_Exit(99);
        }
        family_.DosExit(kExitProcess, 3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(drive_.read_file("CVN/OUT.LD4"), "buffered");
  EXPECT_EQ(drive_.read_file("CVN/TARGET.LD4"), "old target");
  EXPECT_EQ(drive_.list("CVN"), (std::vector<std::string>{"OUT.LD4", "TARGET.LD4"}));
}

// Data that a close at exit cannot write out is lost: the process does not end with success.
TEST_F(Os2FamilyTest, ExitAfterAFailedCloseDoesNotReportSuccess) {
  EXPECT_EXIT(
      {
        HFILE handle = 0;
        USHORT action = 0;
        USHORT written = 0;
        if (open("\\CVN\\OUT.LD4", 0x12, 0x22, handle, action) != 0 ||
            family_.DosWrite(handle, "buffered", 8, &written) != 0) {
          std::_Exit(99);
        }
        host_.faults().fail(FaultKind::kClose,
                            FaultPlan::once(host_.faults().calls(FaultKind::kClose) + 1));
        family_.DosExit(kExitProcess, 0);
      },
      ::testing::ExitedWithCode(kExitResultOfFailedClose), "");
  EXPECT_EXIT(
      {
        HFILE handle = 0;
        USHORT action = 0;
        if (open("\\DATA.LD4", 0x01, 0x40, handle, action) != 0) {
          std::_Exit(99);
        }
        family_.DosExit(kExitProcess, 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::os2
