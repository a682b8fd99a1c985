// The three actions run in a directory that holds the add-on's files, in this order.
#pragma once

#include "retire/run_state.h"

namespace retire {

void convert_object_list(RunState& state);      // start_list_merge.cc
void convert_printer_drivers(RunState& state);  // printer_table_conversion.cc
void delete_program_files(RunState& state);     // program_files.cc

}  // namespace retire
