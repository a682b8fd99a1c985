#include "testing/scripted_console.h"

namespace test_doubles {

int ScriptedConsole::read_byte() {
  if (position_ >= input_.size()) {
    return -1;
  }
  return static_cast<unsigned char>(input_[position_++]);
}

}  // namespace test_doubles
