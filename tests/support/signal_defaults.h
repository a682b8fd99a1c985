// A test that raises signals, or starts a program that receives them, sets the dispositions it
// relies on: a test binary started from nohup or a background job inherits SIGHUP or SIGINT
// ignored, and a parent may leave signals blocked.
#pragma once

#include <initializer_list>

namespace test_support {

// Gives each signal its default action and lets it through. Async-signal-safe, so a child may
// call it between fork and exec.
void use_default_signal_actions(std::initializer_list<int> signal_numbers);

// SIGINT, SIGTERM and SIGHUP, the signals that end an interrupted run.
void use_default_interruption_actions();

}  // namespace test_support
