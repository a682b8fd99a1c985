#include "retire/program_files.h"

#include "retire/actions.h"
#include "retire/ask_yes_no.h"

namespace retire {

void delete_program_files(RunState& state) {
  if (state.program_files_found == 0) {
    return;
  }
  state.program_files_found = 0;
  if (!ask_yes_no(state.console, "    Delete program files (Y/N)? ")) {
    return;
  }
  state.console.write("    Deleting... ");
  for (std::string_view name : kProgramFiles) {
    // A file that is missing or cannot be removed is passed over.
    static_cast<void>(state.dos.remove(name));
  }
  state.console.write("Done.\r\n");
}

}  // namespace retire
