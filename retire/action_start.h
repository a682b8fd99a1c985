// The start the three actions share.
#pragma once

#include <cstdint>
#include <string_view>

#include "retire/run_state.h"

namespace retire {

// True when the action is to run: its flag `found` was set (and is now cleared, before the
// question, so the next directory starts afresh) and `question` was answered yes; `progress`
// is then printed.
bool start_action(RunState& state, std::uint16_t& found, std::string_view question,
                  std::string_view progress);

}  // namespace retire
