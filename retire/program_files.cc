#include "retire/program_files.h"

#include "retire/action_start.h"
#include "retire/actions.h"

namespace retire {

void delete_program_files(RunState& state) {
  if (!start_action(state, state.program_files_found, "    Delete program files (Y/N)? ",
                    "    Deleting... ")) {
    return;
  }
  for (std::string_view name : kProgramFiles) {
    // A file that is missing or cannot be removed is passed over.
    static_cast<void>(state.dos.remove(name));
  }
  state.console.write("Done.\r\n");
}

}  // namespace retire
