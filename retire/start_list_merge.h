// Merging the add-on's object list into the system's start list. Both inputs are sorted by
// title and streamed, read and written in large blocks, into a temporary file, which then takes
// the start list's place in one rename: the start list is either the old one or the complete
// new one, and keeps what the host stores about it. The start list and the temporary file are
// held against other runs from the first step until the new start list is in place.
#pragma once

#include "retire/run_state.h"

namespace retire {

// The object-list action: asks, merges, reports; a failed merge ends the run with exit code 1.
void convert_object_list(RunState& state);

// True when the new start list is in place. On failure the start list is unchanged and the
// temporary file holds what was written to it.
bool merge_start_list(RunState& state);

}  // namespace retire
