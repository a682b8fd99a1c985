#include "retire/ask_yes_no.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/scripted_console.h"

namespace {

constexpr std::string_view kPrompt = "    Convert object list (Y/N)? ";

struct AnswerCase {
  std::string input;
  bool answer;
  std::string output;    // everything printed
  std::size_t consumed;  // bytes read from the input
};

std::string prompt_times(int count) {
  std::string out = "\r\n";
  for (int i = 0; i < count; ++i) {
    out += kPrompt;
  }
  return out;
}

TEST(AskYesNo, AnswersFromTheFirstYOrNOfALine) {
  const AnswerCase cases[] = {
      {"y\n", true, prompt_times(1), 2},
      {"Y\n", true, prompt_times(1), 2},
      {"x y\n", true, prompt_times(1), 4},
      {"no\n", false, prompt_times(1), 3},
      {"N\n", false, prompt_times(1), 2},
      {"maybe\n", true, prompt_times(1), 6},   // m and a are passed over, the y decides
      {"\n\ny\n", true, prompt_times(3), 4},   // each empty line shows the prompt again
      {"Yes\nn\n", true, prompt_times(1), 4},  // the next line is left for the next question
      {"\r\ny\n", true, prompt_times(2), 4},   // CR is an ordinary character
  };
  for (const AnswerCase& c : cases) {
    test_doubles::ScriptedConsole console(c.input);
    EXPECT_EQ(retire::ask_yes_no(console, kPrompt), c.answer) << c.input;
    EXPECT_EQ(console.output(), c.output) << c.input;
    EXPECT_EQ(console.bytes_read(), c.consumed) << c.input;
  }
}

TEST(AskYesNo, EndOfInputAnswersNoButAGivenAnswerStands) {
  const AnswerCase cases[] = {
      {"", false, prompt_times(1), 0},
      {"x\n", false, prompt_times(2), 2},  // a line of only x asks again, then input ends
      {"xx", false, prompt_times(1), 2},
      {"y", true, prompt_times(1), 1},  // input ends while the line is discarded
      {"yes", true, prompt_times(1), 3},
      {"no", false, prompt_times(1), 2},
  };
  for (const AnswerCase& c : cases) {
    test_doubles::ScriptedConsole console(c.input);
    EXPECT_EQ(retire::ask_yes_no(console, kPrompt), c.answer) << c.input;
    EXPECT_EQ(console.output(), c.output) << c.input;
    EXPECT_EQ(console.bytes_read(), c.consumed) << c.input;
  }
}

TEST(AskYesNo, QuestionsAfterTheEndOfInputAreShownAndAnsweredNo) {
  test_doubles::ScriptedConsole console("y");
  EXPECT_TRUE(retire::ask_yes_no(console, "A? "));
  EXPECT_FALSE(retire::ask_yes_no(console, "B? "));
  EXPECT_FALSE(retire::ask_yes_no(console, "C? "));
  EXPECT_EQ(console.output(), "\r\nA? \r\nB? \r\nC? ");
}

}  // namespace
