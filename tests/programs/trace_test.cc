// DOS_TRACE as a user meets it: a run that ends with a failure code and no word on the screen
// is explained by the line of the call that failed; the trace is appended to and changes
// nothing the run does; a trace that cannot be written is reported once and the run goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/image_tools.h"
#include "tests/support/retire_fixtures.h"
#include "tests/support/temp_drive.h"
#include "tests/support/traced_run.h"

namespace {

using namespace test_support;

RunOptions on_drive(const TempDrive& drive, std::vector<std::string> arguments,
                    std::optional<std::string> input = std::nullopt) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.environment = {{"DOS_DRIVE_C", drive.root()}};
  options.working_directory = drive.root();
  options.input = std::move(input);
  return options;
}

void lay_out_merge(const TempDrive& drive) {
  drive.write_file("CVN/VXSTRTLT.LD4", start_list({start_record_titled("Budget")}));
  drive.write_file("VP/VXOLIST.LOD", object_entry("Accounts", "AP", "", "APP"));
}

TEST(Trace, AMergeThatFailsOnAReadOnlyStartListShowsTheFailingCall) {
  TempDrive drive;
  lay_out_merge(drive);
  drive.set_mode("CVN/VXSTRTLT.LD4", 0444);
  const TracedRun run = run_traced(unvxplex_path(), on_drive(drive, {"C:\\"}, "y\n"));
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.trace.substr(0, run.trace.find('\n')),
            "unvxplex \"C:\\\"; drives: C: " + drive.root() + " (current, C:\\)");
  EXPECT_EQ(failing_call(run.trace),
            "open(\"C:\\CVN\\VXSTRTLT.LD4\", read-write, deny-write) failed: 5 access denied")
      << run.trace;
}

// A run that fails on an image drive is explained already by the drives line: which image, which
// partition of it, and that it is write-protected.
TEST(Trace, TheDrivesLineMarksAWriteProtectedImageAndItsPartition) {
  REQUIRE_TOOLS("mkfs.fat", "sfdisk");
  image_tests::ScratchFolder scratch;
  const std::string floppy = scratch.path("floppy.img");
  ASSERT_TRUE(image_tests::make_image(floppy, {12, 512, 1440, ""}));
  ::chmod(floppy.c_str(), 0444);
  const std::string disk = scratch.path("disk.img");
  ASSERT_TRUE(image_tests::make_partitioned_disk(disk, "12M", "start=2048, size=20480, type=6\n"));
  ASSERT_TRUE(image_tests::format_partition(disk, 2048, 10240, 16));
  TempDrive drive;
  RunOptions options = on_drive(drive, {});
  options.environment = {{"DOS_DRIVE_A", floppy},
                         {"DOS_DRIVE_C", disk},
                         {"DOS_PARTITION_C", "1"},
                         {"DOS_CURRENT_DRIVE", "C"}};
  const TracedRun run = run_traced(cvnsync_path(), options);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.trace.substr(0, run.trace.find('\n')), "cvnsync; drives: A: " + floppy +
                                                           " (write-protected), C: " + disk +
                                                           " partition 1 (current, C:\\)");
}

TEST(Trace, AFailedHostCallIsShownWithTheHostErrorName) {
  if (running_as_root()) {
    GTEST_SKIP() << "root may write into a directory without write permission";
  }
  TempDrive drive;
  lay_out_merge(drive);
  drive.set_mode("CVN", 0555);
  const TracedRun run = run_traced(unvxplex_path(), on_drive(drive, {"C:\\"}, "y\n"));
  drive.set_mode("CVN", 0755);
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_EQ(failing_call(run.trace),
            "create_replacement(\"C:\\CVN\\VXSTRTLT.TMP\", deny-read-write) failed: 5 access denied "
            "(host EACCES)")
      << run.trace;
}

TEST(Trace, EachProgramsFailureIsNamed) {
  TempDrive c;
  TempDrive a;
  c.write_file("CVN/CVVER.LD4", "Corvane\r\nold\r\n2.0\r\n");
  c.write_file("CVN/SYBASRW.LD4", "master");
  c.write_file("C1CVN/SYBASRW.LD4", "old copy");
  c.set_mode("C1CVN/SYBASRW.LD4", 0444);
  RunOptions vermark = on_drive(c, {});
  vermark.environment.emplace_back("DOS_DRIVE_A", a.root());  // no version file on the diskette
  const TracedRun vermark_run = run_traced(vermark_path(), vermark);
  EXPECT_EQ(vermark_run.result.exit_code, 0);
  EXPECT_NE(vermark_run.trace.find("open(\"a:\\cvver.ld4\", read, compatibility) failed: 2 file "
                                   "not found"),
            std::string::npos)
      << vermark_run.trace;
  const TracedRun cvnsync_run = run_traced(cvnsync_path(), on_drive(c, {}));
  EXPECT_EQ(cvnsync_run.result.exit_code, 1);
  EXPECT_EQ(failing_call(cvnsync_run.trace),
            "DosOpen(\"\\C1CVN\\SYBASRW.LD4\", 0x00, 0x0001, 0x0022) failed: 5 access denied")
      << cvnsync_run.trace;
}

TEST(Trace, IsAppendedToAndGoesToStandardErrorForADash) {
  TempDrive drive;
  drive.write_file("CVN/SYBASRW.LD4", "master");
  TempDrive logs;
  logs.write_file("run.trace", "earlier\n");
  RunOptions options = on_drive(drive, {});
  options.environment.emplace_back("DOS_TRACE", logs.host_path("run.trace"));
  ASSERT_EQ(run_program(cvnsync_path(), options).exit_code, 0);
  const std::string trace = logs.read_file("run.trace").value_or("");
  EXPECT_TRUE(trace.starts_with("earlier\ncvnsync; drives: C: ")) << trace;
  EXPECT_TRUE(trace.ends_with("DosExit(1, 0)\n")) << trace;

  options.environment.back().second = "-";
  const RunResult to_standard_error = run_program(cvnsync_path(), options);
  EXPECT_EQ(to_standard_error.out, "");
  EXPECT_EQ(to_standard_error.err, trace.substr(std::string("earlier\n").size()));
}

// Whatever becomes of the trace, the run does what it does without one.
TEST(Trace, ATraceThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn) {
  struct Case {
    const char* trace_file;
    const char* cause;
  };
  const Case cases[] = {
      {"/nonexistent-folder/run.trace", "cannot open the trace (No such file or directory)"},
      {"/dev/full", "cannot write the trace (No space left on device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace_file);
    TempDrive untraced;
    TempDrive traced;
    for (const TempDrive* drive : {&untraced, &traced}) {
      std::filesystem::copy(source_dir() + "/examples/sample-drive", drive->root(),
                            std::filesystem::copy_options::recursive);
    }
    const RunResult plain = run_program(unvxplex_path(), on_drive(untraced, {"C:\\"}, "y\ny\ny\n"));
    RunOptions options = on_drive(traced, {"C:\\"}, "y\ny\ny\n");
    options.environment.emplace_back("DOS_TRACE", c.trace_file);
    const RunResult result = run_program(unvxplex_path(), options);
    EXPECT_EQ(result.exit_code, plain.exit_code);
    EXPECT_EQ(result.out, plain.out);
    EXPECT_EQ(result.err, "unvxplex: DOS_TRACE " + std::string(c.trace_file) + ": " + c.cause +
                              "; the run goes on untraced\n");
    EXPECT_EQ(traced.snapshot(), untraced.snapshot());
  }
}

}  // namespace
