#include "retire/ask_yes_no.h"

namespace retire {

namespace {

constexpr int kEndOfInput = -1;

// Reads up to and including the next line feed, or to the end of input.
void discard_rest_of_line(platform::Console& console) {
  int byte = console.read_byte();
  while (byte != '\n' && byte != kEndOfInput) {
    byte = console.read_byte();
  }
}

void show_prompt(platform::Console& console, std::string_view prompt) {
  console.write(prompt);
  console.flush();
}

}  // namespace

bool ask_yes_no(platform::Console& console, std::string_view prompt) {
  console.write("\r\n");
  show_prompt(console, prompt);
  for (;;) {
    const int byte = console.read_byte();
    switch (byte) {
      case kEndOfInput:
        return false;
      case '\n':
        show_prompt(console, prompt);
        break;
      case 'Y':
      case 'y':
        discard_rest_of_line(console);
        return true;
      case 'N':
      case 'n':
        discard_rest_of_line(console);
        return false;
      default:
        break;
    }
  }
}

}  // namespace retire
