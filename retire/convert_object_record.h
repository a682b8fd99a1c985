// One object-list entry converted to a start-list record.
#pragma once

#include "retire/object_entry.h"
#include "retire/run_state.h"
#include "retire/start_list_record.h"

namespace retire {

// Fills `record` afresh (every byte the conversion does not set is zero) from `entry` and the
// found directory. False when the entry's directory would not fit the record's field.
bool convert_object_record(RunState& state, const ObjectEntry& entry, StartRecord& record);

}  // namespace retire
