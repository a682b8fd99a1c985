#include "retire/action_start.h"

#include "retire/ask_yes_no.h"

namespace retire {

bool start_action(RunState& state, std::uint16_t& found, std::string_view question,
                  std::string_view progress) {
  if (found == 0) {
    return false;
  }
  found = 0;
  if (!ask_yes_no(state.console, question)) {
    return false;
  }
  state.console.write(progress);
  return true;
}

}  // namespace retire
