#include "retire/detection.h"

#include <cstdint>
#include <string_view>

#include "retire/actions.h"

namespace retire {

namespace {

// Existence only: read-only, hidden and system files count, and so does a directory.
bool is_present(platform::Dos& dos, std::string_view name) {
  std::uint8_t attributes = 0;
  return dos.get_attributes(name, attributes);
}

bool add_on_found(const RunState& state) {
  return state.program_files_found != 0 || state.object_list_found != 0 ||
         state.printer_tables_found != 0;
}

void report_directory(RunState& state) {
  state.found_directory = state.dos.full_current_directory().substr(0, kFoundDirectorySize - 1);
  state.console.write("\r\nVelloplex files found in ");
  state.console.write(state.found_directory);
  state.console.write("\r\n");
}

}  // namespace

void detect_and_act(RunState& state) {
  platform::Dos& dos = state.dos;
  if (is_present(dos, "VTC00P0.LOD") && !is_present(dos, "VTII.EXE")) {
    state.old_word_processor_found = 1;
  }
  if (is_present(dos, "VXPLEX.LOD")) {
    state.program_files_found = 1;
  }
  if (is_present(dos, "VXOLIST.LOD")) {
    state.object_list_found = 1;
  }
  if (is_present(dos, "VXTBLA.LOD")) {
    state.printer_tables_found = 1;
  }
  if (!add_on_found(state)) {
    return;
  }
  report_directory(state);
  convert_object_list(state);
  if (state.exit_code) {
    return;
  }
  convert_printer_drivers(state);
  if (state.exit_code) {
    return;
  }
  delete_program_files(state);
}

}  // namespace retire
