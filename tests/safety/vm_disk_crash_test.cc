// The master copy on a qcow2 disk that the program serves through qemu-nbd, the program
// killed with SIGKILL, or interrupted by SIGTERM, at requests spread over its run: every file
// is old or new, the server ends, and qemu-img check and fsck.fat find nothing beyond what a
// crash may leave (nothing at all after an interruption, which settles the volume first).
#include <gtest/gtest.h>

#include <csignal>

#include "tests/safety/end_to_end_cases.h"
#include "tests/support/drive_backend.h"

namespace safety {
namespace {

constexpr std::size_t kKillPoints = 6;

TEST(VmDiskCrash, KilledAtItsRequestsEveryFileIsOldOrNewAndNoServerIsLeft) {
  const test_support::DriveBackend& qcow2 = test_support::kVmDiskBackends[0];
  if (!strace_usable() || !test_support::backend_usable(qcow2)) {
    GTEST_SKIP() << "needs strace (ptrace permitted), dosfstools, mtools and qemu-utils";
  }
  const EndToEndCase end_to_end_case = master_copy_case();
  const PreparedCase prepared = prepare(end_to_end_case);
  // Each NBD request is one send on the connection to qemu-nbd.
  const std::size_t sends =
      count_system_calls(end_to_end_case.program, {"sendto"}, qcow2).at("sendto");
  ASSERT_GT(sends, kKillPoints);
  for (const std::size_t n : spread_points(sends, kKillPoints)) {
    ProgramFixture fixture(end_to_end_case.program);
    const RunResult result = fixture.run_on(qcow2, kill_at("sendto", n));
    ASSERT_TRUE(killed(result)) << "at send " << n << ": exit " << result.exit_code;
    EXPECT_EQ(judge_run(prepared, fixture, std::nullopt), "") << "killed at send " << n;
  }
}

TEST(VmDiskCrash, InterruptedAtItsRequestsTheRunEndsByTheSignalAndSettlesTheDisk) {
  const test_support::DriveBackend& qcow2 = test_support::kVmDiskBackends[0];
  if (!strace_usable() || !test_support::backend_usable(qcow2)) {
    GTEST_SKIP() << "needs strace (ptrace permitted), dosfstools, mtools and qemu-utils";
  }
  const EndToEndCase end_to_end_case = master_copy_case();
  const PreparedCase prepared = prepare(end_to_end_case);
  const std::size_t sends =
      count_system_calls(end_to_end_case.program, {"sendto"}, qcow2).at("sendto");
  for (const std::size_t n : spread_points(sends, kKillPoints / 2)) {
    ProgramFixture fixture(end_to_end_case.program);
    const RunResult result = fixture.run_on(qcow2, signal_at("sendto", n, "SIGTERM"));
    EXPECT_EQ(result.signal, SIGTERM) << "at send " << n << ": exit " << result.exit_code;
    EXPECT_EQ(judge_run(prepared, fixture, std::nullopt), "") << "interrupted at send " << n;
  }
}

}  // namespace
}  // namespace safety
