// ask_yes_no on arbitrary console input: it always returns, reads no further than the end of
// the answering line, and prints exactly one prompt per empty line before the answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/memory_drive.h"
#include "testing/scripted_console.h"
#include "retire/ask_yes_no.h"

namespace {

constexpr std::string_view kPrompt = "    Delete program files (Y/N)? ";

struct Expected {
  bool yes = false;
  std::size_t bytes_read = 0;
  std::size_t prompts = 1;
};

// The answer as a user would read it off the input: the first Y or N (either case) decides and
// the rest of its line is consumed; each line feed before it asks again; the end of input is no.
Expected expected_answer(const std::string& input) {
  Expected expected;
  std::size_t i = 0;
  for (; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '\n') {
      ++expected.prompts;
    } else if (c == 'Y' || c == 'y' || c == 'N' || c == 'n') {
      expected.yes = c == 'Y' || c == 'y';
      const std::size_t line_end = input.find('\n', i);
      expected.bytes_read = line_end == std::string::npos ? input.size() : line_end + 1;
      return expected;
    }
  }
  expected.bytes_read = input.size();
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Expected expected = expected_answer(input);

  test_doubles::ScriptedConsole console(input);
  const bool yes = retire::ask_yes_no(console, kPrompt);

  if (yes != expected.yes) {
    fuzz::finding("the answer is not the first Y or N of the input");
  }
  if (console.bytes_read() != expected.bytes_read) {
    fuzz::finding("input read past the answering line, or not up to its end");
  }
  std::string output = "\r\n";
  for (std::size_t i = 0; i < expected.prompts; ++i) {
    output += kPrompt;
  }
  if (console.output() != output) {
    fuzz::finding("the console shows other than CR LF and one prompt per question");
  }
  // A later question after the end of input is answered no at once.
  if (console.bytes_read() == input.size() && retire::ask_yes_no(console, kPrompt)) {
    fuzz::finding("a question after the end of input was answered yes");
  }
  return 0;
}
