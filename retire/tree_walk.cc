#include "retire/tree_walk.h"

namespace retire {

namespace {

constexpr std::uint8_t kSubdirectoryMask = platform::attribute::kDirectory;

// Only a plain directory is walked: hidden, system, read-only or archive ones are not.
bool is_walked_directory(const platform::SearchRecord& search) {
  return search.attribute == platform::attribute::kDirectory;
}

// Passes over the entries that do not count, from the one `search` holds.
bool settle_on_subdirectory(platform::Dos& dos, platform::SearchRecord& search, std::string& name) {
  while (!is_walked_directory(search)) {
    if (!dos.find_next(search)) {
      return false;
    }
  }
  name = search.name;
  return true;
}

// The next free node, the table growing when every node is taken.
std::uint32_t take_free_node(NodeTable& table) {
  const std::uint32_t index = table.next_free_node;
  if (index == table.nodes.size()) {
    table.nodes.emplace_back();
  }
  ++table.next_free_node;
  return index;
}

}  // namespace

bool first_subdirectory(platform::Dos& dos, platform::SearchRecord& search, std::string& name) {
  // Files never have the attribute byte of a walked directory, so they are not examined.
  if (!dos.find_first("*.*", kSubdirectoryMask, search, platform::SearchScope::kDirectoriesOnly)) {
    return false;
  }
  return settle_on_subdirectory(dos, search, name);
}

bool next_subdirectory(platform::Dos& dos, platform::SearchRecord& search, std::string& name) {
  if (!dos.find_next(search)) {
    return false;
  }
  return settle_on_subdirectory(dos, search, name);
}

void scan_directory(RunState& state, std::uint32_t node, const DirectoryStep& step) {
  step(state);
  if (state.exit_code) {
    return;
  }
  NodeTable& table = state.node_table;
  const std::uint32_t first = table.next_free_node;
  std::uint32_t previous = NO_NODE;
  // The walk's own search record; whatever search the step ran is left alone.
  platform::SearchRecord search;
  std::string name;
  for (bool found = first_subdirectory(state.dos, search, name); found;
       found = next_subdirectory(state.dos, search, name)) {
    if (name.starts_with('.')) {
      continue;
    }
    const std::uint32_t child = take_free_node(table);
    table.nodes[child] = Node{name, NO_NODE, NO_NODE};
    if (previous != NO_NODE) {
      table.nodes[previous].next_sibling = child;
    }
    previous = child;
  }
  if (table.next_free_node != first) {
    table.nodes[node].first_child = first;
  }
}

// Siblings are taken in a loop rather than by recursion, so the depth of the recursion follows
// the depth of the tree alone; the order of visits and of directory changes is unchanged.
void walk_tree(RunState& state, std::uint32_t node, const DirectoryStep& step) {
  NodeTable& table = state.node_table;
  while (node != NO_NODE) {
    const std::uint32_t next_sibling = table.nodes[node].next_sibling;
    // A listed directory that cannot be entered is passed over; the parent stays current.
    if (!state.dos.change_directory(table.nodes[node].name)) {
      if (node == table.root_node) {
        return;
      }
      node = next_sibling;
      continue;
    }
    scan_directory(state, node, step);
    if (state.exit_code) {
      return;
    }
    const std::uint32_t first_child = table.nodes[node].first_child;
    walk_tree(state, first_child, step);
    if (state.exit_code || node == table.root_node) {
      return;
    }
    if (first_child != NO_NODE) {
      table.next_free_node = first_child;  // the whole subtree below `node` is done
    }
    static_cast<void>(state.dos.change_directory(".."));
    node = next_sibling;
  }
}

}  // namespace retire
