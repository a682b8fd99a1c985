// The trace's lines for calls of the Dos and of the OS/2 family: one per call the program
// makes, its arguments in DOS form, its values or its DOS error, and the host's errno name
// where a host call failed.
#include "platform/process/trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/posix_trace_output.h"
#include "platform/runtime/os2_family.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

using test_doubles::FaultKind;
using test_doubles::FaultPlan;

namespace platform {
namespace {

using test_support::DosOnDrive;
using test_support::TempDrive;

// Traces into a file of its own while it lives.
class TraceFile {
 public:
  TraceFile() { trace::start(output_, logs_.host_path("t.trace"), "test", "first line"); }
  ~TraceFile() { trace::stop(); }
  // The lines after the first.
  std::vector<std::string> lines() const {
    std::istringstream text(logs_.read_file("t.trace").value_or(""));
    std::vector<std::string> all;
    for (std::string line; std::getline(text, line);) {
      all.push_back(line);
    }
    return {all.begin() + (all.empty() ? 0 : 1), all.end()};
  }

 private:
  TempDrive logs_;
  trace::PosixTraceOutput output_;
};

TEST(Trace, ADosCallIsOneLineWithItsArgumentsAndItsResult) {
  TempDrive drive;
  drive.write_file("CVN/DATA.LD4", "12345");
  DosOnDrive on(drive);
  Dos& dos = on.dos();
  const TraceFile trace;
  FileHandle handle = -1;
  ASSERT_TRUE(dos.open("\\CVN\\DATA.LD4", Access::kRead, Share::kDenyWrite, handle));
  char buffer[16];
  std::size_t got = 0;
  ASSERT_TRUE(dos.read(handle, buffer, sizeof buffer, got));
  ASSERT_TRUE(dos.close(handle));
  EXPECT_FALSE(dos.open("\\CVN\\NONE.LD4", Access::kReadWrite, Share::kCompatibility, handle));
  std::uint8_t attributes = 0;
  EXPECT_FALSE(dos.get_attributes("Q:\\X", attributes));
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                               "open(\"\\CVN\\DATA.LD4\", read, deny-write) = 5",
                               "read(5, 16 bytes) = 5",
                               "close(5) = ok",
                               "open(\"\\CVN\\NONE.LD4\", read-write, compatibility) failed: 2 "
                               "file not found",
                               "get_attributes(\"Q:\\X\") failed: 15 invalid drive",
                           }));
}

TEST(Trace, AHostErrorIsNamedWhereTheHostCallFailed) {
  TempDrive drive;
  drive.write_file("DATA.LD4", "12345");
  DosOnDrive on(drive);
  on.faults().fail(FaultKind::kSync, FaultPlan::once(1, ENOSPC));
  const TraceFile trace;
  FileHandle handle = -1;
  ASSERT_TRUE(on.dos().open("DATA.LD4", Access::kReadWrite, Share::kCompatibility, handle));
  EXPECT_FALSE(on.dos().commit(handle));
  EXPECT_TRUE(on.dos().close(handle));
  // A DOS error of the layer's own after an earlier host failure names no host error.
  EXPECT_FALSE(on.dos().remove("\\"));
  const std::vector<std::string> lines = trace.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "commit(5) failed: 29 write fault (host ENOSPC)");
  EXPECT_EQ(lines[3], "remove(\"\\\") failed: 2 file not found");
}

TEST(Trace, CallsMadeOnACallsOwnBehalfAreNoLinesOfTheirOwn) {
  TempDrive drive;
  DosOnDrive on(drive);
  os2::Family family(on.dos());
  const TraceFile trace;
  std::string path;
  FileHandle handle = -1;
  ASSERT_TRUE(on.dos().create_temporary("", path, handle));
  ASSERT_TRUE(on.dos().close(handle));
  // DosOpen asks for the attributes, which fails (no such file), and then makes the file.
  os2::HFILE file = 0;
  os2::USHORT action = 0;
  ASSERT_EQ(family.DosOpen("NEW.LD4", &file, &action, 0, 0, os2::kCreateIfNew,
                           os2::kAccessReadWrite | os2::kShareDenyWrite, 0),
            0);
  ASSERT_EQ(family.DosClose(file), 0);
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                               "create_temporary(\"\") = \"" + path + "\", 5",
                               "close(5) = ok",
                               "DosOpen(\"NEW.LD4\", 0x00, 0x0010, 0x0022) = 5, 2",
                               "DosClose(5) = ok",
                           }));
}

}  // namespace
}  // namespace platform
