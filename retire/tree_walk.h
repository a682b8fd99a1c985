// The walk over every directory of the current drive: depth first from the root, each
// directory current while the per-directory step runs in it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/search_record.h"
#include "retire/detection.h"
#include "retire/run_state.h"

namespace retire {

// The work done in each directory the walk makes current. The run uses detect_and_act.
using DirectoryStep = std::function<void(RunState&)>;

// Visits the directory of `node` and everything below it, then that node's later siblings.
// Stops as soon as an action has set state.exit_code.
void walk_tree(RunState& state, std::uint32_t node, const DirectoryStep& step = detect_and_act);

// Runs the step in the current directory, then lists its subdirectories as children of `node`.
void scan_directory(RunState& state, std::uint32_t node,
                    const DirectoryStep& step = detect_and_act);

// Subdirectory enumeration ("." and ".." included) over a search record of the caller's.
bool first_subdirectory(platform::Dos& dos, platform::SearchRecord& search, std::string& name);
bool next_subdirectory(platform::Dos& dos, platform::SearchRecord& search, std::string& name);

}  // namespace retire
