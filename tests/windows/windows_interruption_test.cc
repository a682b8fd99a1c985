// unvxplex.exe interrupted at its first question by Ctrl-Break (the console control event a
// process group can be sent): the run ends as Windows ends a program on Ctrl-C, and the drive
// is as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <csignal>
#include <cstdlib>

#include "platform/windows/windows_handle.h"
#include "platform/windows/windows_host_fs.h"
#include "platform/windows/windows_signal_host.h"
#include "platform/windows/windows_text.h"
#include "tests/windows/windows_temp_folder.h"

namespace {

using platform::windows::Handle;

// Reads the child's output until it holds `wanted` or `milliseconds` pass.
bool output_shows(HANDLE output, const std::string& wanted, std::string& seen,
                  DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  while (seen.find(wanted) == std::string::npos) {
    DWORD available = 0;
    if (!PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr)) {
      return false;
    }
    if (available == 0) {
      if (GetTickCount64() > deadline) {
        return false;
      }
      Sleep(20);
      continue;
    }
    char buffer[512];
    DWORD got = 0;
    if (!ReadFile(output, buffer, sizeof buffer, &got, nullptr)) {
      return false;
    }
    seen.append(buffer, got);
  }
  return true;
}

TEST(WindowsInterruption, CtrlBreakAtAQuestionEndsTheRunWithTheCtrlCStatus) {
  // unvxplex.exe is built beside the test program.
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  program = std::filesystem::path(program).parent_path() / L"unvxplex.exe";
  windows_tests::TempFolder drive;
  std::filesystem::copy(windows_tests::source_path("examples/sample-drive"), drive.win32_path(""),
                        std::filesystem::copy_options::recursive);
  const std::optional<std::string> before = drive.read_file("CVN/VXSTRTLT.LD4");

  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input_read = nullptr;
  HANDLE input_write = nullptr;
  HANDLE output_read = nullptr;
  HANDLE output_write = nullptr;
  ASSERT_TRUE(CreatePipe(&input_read, &input_write, &inherited, 0));
  ASSERT_TRUE(CreatePipe(&output_read, &output_write, &inherited, 0));
  const Handle child_input(input_read);
  const Handle answers(input_write);  // held open, nothing written: the question waits
  const Handle child_output(output_write);
  const Handle output(output_read);
  SetHandleInformation(answers.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output.get(), HANDLE_FLAG_INHERIT, 0);

  SetEnvironmentVariableW(L"DOS_DRIVE_C", drive.win32_path("").c_str());
  SetEnvironmentVariableW(L"DOS_CURRENT_DRIVE", L"C");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input.get();
  startup.hStdOutput = child_output.get();
  startup.hStdError = child_output.get();
  std::wstring command = L"\"" + program + L"\" C:\\";
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                             CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process));
  const Handle child(process.hProcess);
  const Handle thread(process.hThread);
  std::string seen;
  const bool asked = output_shows(output.get(), "(Y/N)?", seen, 20000);
  const bool sent = asked && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId);
  if (!sent || WaitForSingleObject(child.get(), 10000) != WAIT_OBJECT_0) {
    TerminateProcess(child.get(), 1);
    WaitForSingleObject(child.get(), 5000);
    ASSERT_TRUE(asked) << "no question was asked: " << seen;
    if (windows_tests::running_under_wine()) {
      GTEST_SKIP() << "Wine delivers no console control event to a process without a console "
                      "of its own; on Windows GenerateConsoleCtrlEvent \"sends a specified "
                      "signal to a console process group that shares the console associated "
                      "with the calling process\"";
    }
    FAIL() << "the run did not end on Ctrl-Break";
  }
  DWORD status = 0;
  ASSERT_TRUE(GetExitCodeProcess(child.get(), &status));
  EXPECT_EQ(status, platform::interruption::kControlCExitStatus);
  EXPECT_EQ(drive.read_file("CVN/VXSTRTLT.LD4"), before);
}

}  // namespace

namespace platform {
namespace {

// What the console control handler does once it ends a run, in a child process of its own.
TEST(WindowsInterruptionDeathTest, AnEndedRunRemovesItsTemporariesAndExitsWithTheCtrlCStatus) {
  windows_tests::TempFolder folder;
  folder.write_file("KEPT.DAT", "kept");
  folder.write_file("PENDING.TMP", "temporary");
  folder.write_file("PLACED.TMP", "put in place");
  // Windows runs a death test as a new process that starts the test again: it is told the
  // parent's folder, not the one it made itself.
  constexpr const char* kFolderVariable = "WINDOWS_DEATH_TEST_FOLDER";
  if (std::getenv(kFolderVariable) == nullptr) {
    SetEnvironmentVariableA(kFolderVariable, folder.root().c_str());
  }
  EXPECT_EXIT(
      {
        WindowsHostFs fs;
        int root = -1;
        fs.open_root(std::getenv(kFolderVariable), root);
        fs.mark_temporary(root, "PENDING.TMP");
        fs.mark_temporary(root, "PLACED.TMP");
        fs.rename(root, "PLACED.TMP", "KEPT.DAT");  // in place: no longer a temporary
        interruption::windows_signal_host().end_by(SIGINT);
      },
      ::testing::ExitedWithCode(static_cast<int>(interruption::kControlCExitStatus)), "");
  SetEnvironmentVariableA(kFolderVariable, nullptr);
  EXPECT_FALSE(folder.exists("PENDING.TMP"));
  EXPECT_EQ(folder.read_file("KEPT.DAT"), "put in place");
}

}  // namespace
}  // namespace platform
