// Running a built program as a dialogue: each time its output stops at a question, a callback
// sees everything printed so far, may change the drive while the program waits, and gives the
// answer to type.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/temp_drive.h"

namespace test_support {

// Called when the output ends with `question_end`; returns the text to type (a line feed
// included) or nullopt to close standard input.
using Responder = std::function<std::optional<std::string>(const std::string& output)>;

// As Responder, also given the program's process id (to send it a signal while it waits).
using ProcessResponder =
    std::function<std::optional<std::string>(const std::string& output, pid_t program)>;

// `options.input` is ignored; standard input is a pipe fed by `respond`.
RunResult run_dialog(const std::string& program, const RunOptions& options,
                     const Responder& respond, const std::string& question_end = "(Y/N)? ");
RunResult run_dialog(const std::string& program, const RunOptions& options,
                     const ProcessResponder& respond, const std::string& question_end = "(Y/N)? ");

}  // namespace test_support
