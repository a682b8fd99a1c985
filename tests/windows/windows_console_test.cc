// The console of a Windows program writes the exact bytes it is given: standard output is never
// translated (a C runtime in text mode would write "\r\r\n" for the usage's "\r\n").
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/windows/windows_handle.h"
#include "vermark/usage.h"

namespace {

using platform::windows::Handle;

// A program built beside this test, run with `arguments`; its standard output, all of it.
std::string output_of(const std::wstring& program, const std::wstring& arguments,
                      DWORD& exit_code) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  path = std::filesystem::path(path).parent_path() / program;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherited, 0));
  const Handle output(read_end);
  Handle child_output(write_end);
  SetHandleInformation(output.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = child_output.get();
  startup.hStdError = child_output.get();
  std::wstring command = L"\"" + path + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start the program";
    return std::string();
  }
  const Handle child(process.hProcess);
  const Handle thread(process.hThread);
  child_output.reset();  // the pipe ends with the child's copy
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(output.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  WaitForSingleObject(child.get(), 30000);
  GetExitCodeProcess(child.get(), &exit_code);
  return text;
}

TEST(WindowsConsole, StandardOutputCarriesTheExactBytes) {
  DWORD exit_code = 1;
  EXPECT_EQ(output_of(L"vermark.exe", L"--help", exit_code), vermark::usage_text());
  EXPECT_EQ(exit_code, 0u);
}

}  // namespace
