// The per-directory step: look for the old word processor and the add-on, and when the add-on
// is there report the directory and run the three actions.
#pragma once

#include "retire/run_state.h"

namespace retire {

void detect_and_act(RunState& state);

}  // namespace retire
