/*
 * Carries out one run: it sets the paths, walks the tree from the root node, then returns to the
 * starting directory and prints the warning if the state flags an old word processor.
 */
#include "retire/run.h"

#include <string>

#include "retire/command_line.h"
#include "retire/tree_walk.h"

namespace retire {

namespace {

constexpr std::string_view kWarning =
    "\r\n                          \xFE\xFE\xFE  \r\n"
    "Versions of Vellotext II that are earlier than version 4.2 \r\n"
    "will not run with the Corvane Plus Windowing System Manager.\r\n"
    "You must use Vellotext II version 4.2 or higher.\r\n";

void start_at_root(NodeTable& table) {
  Node& root = table.nodes[table.root_node];
  root = Node{"\\", NO_NODE, NO_NODE};
}

}  // namespace

std::string_view old_word_processor_warning() {
  return kWarning;
}

int run(RunState& state, std::string_view argument) {
  build_system_paths(argument, state);
  const std::string saved_directory = state.dos.full_current_directory();
  start_at_root(state.node_table);
  walk_tree(state, state.node_table.root_node);
  // Tests whether a code is present, not its value; one that is set skips both the directory
  // change and the warning.
  if (state.exit_code) {
    // The run ends inside the directory being handled.
    return *state.exit_code;
  }
  // A failed change back is ignored and the run still returns 0.
  static_cast<void>(state.dos.change_directory(saved_directory));
  if (state.old_word_processor_found != 0) {
    state.console.write(kWarning);
  }
  return 0;
}

}  // namespace retire
