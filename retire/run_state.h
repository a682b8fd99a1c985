// The run state of unvxplex: every value that lives for the whole run, in one struct owned by
// main and passed by reference to every operation, so that a test can start a run afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/console.h"
#include "platform/dos/dos.h"

namespace retire {

// Node table of the tree walk. The table grows as needed, so no directory is ever skipped;
// NO_NODE lies outside every valid index.
inline constexpr std::uint32_t NO_NODE = 0xFFFFFFFF;
inline constexpr std::uint32_t kInitialNodeCount = 1000;

struct Node {
  std::string name;  // as the directory search returns it, or "\" for the root
  std::uint32_t next_sibling = NO_NODE;
  std::uint32_t first_child = NO_NODE;
};

struct NodeTable {
  std::vector<Node> nodes = std::vector<Node>(kInitialNodeCount);
  std::uint32_t root_node = 0;
  std::uint32_t next_free_node = 1;
};

// conversion error values.
inline constexpr std::uint16_t kNoConversionError = 0;
inline constexpr std::uint16_t kFileOperationFailed = 2;
inline constexpr std::uint16_t kPrinterTableFileFull = 3;
inline constexpr std::uint16_t kSequencesTooLarge = 4;

// Path buffers hold 64 characters and the NUL.
inline constexpr std::size_t kPathBufferSize = 65;
inline constexpr std::size_t kFoundDirectorySize = 70;

struct RunState {
  RunState(platform::Dos& dos_in, platform::Console& console_in)
      : dos(dos_in), console(console_in) {}

  platform::Dos& dos;
  platform::Console& console;

  // The three system-file paths, at most kPathBufferSize - 1 characters each.
  std::string start_list_path;
  std::string temp_start_list_path;
  std::string printer_table_path;

  // Detection flags.
  std::uint16_t old_word_processor_found = 0;
  std::uint16_t program_files_found = 0;
  std::uint16_t object_list_found = 0;
  std::uint16_t printer_tables_found = 0;

  // Full current directory of the add-on directory being handled (at most 69 characters).
  std::string found_directory;

  std::uint16_t conversion_error = kNoConversionError;

  NodeTable node_table;

  // Start list merge state, kept from one merge to the next and set afresh by each.
  std::uint16_t have_start_record = 0;
  std::uint16_t have_object_record = 0;
  std::string last_written;  // title of the last record emitted (at most 31 characters)

  // Set by an action that ends the run at once (1: object list, 2: printer tables); the walk
  // stops and main exits with it.
  std::optional<int> exit_code;
};

}  // namespace retire
