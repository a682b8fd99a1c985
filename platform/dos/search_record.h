// A directory search record: the result of find_first / find_next and everything needed to go
// on from it. It is a plain value: copy it, keep it, and a later find_next on the copy goes on
// from where that copy stood, whatever searches ran in between.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

// Where a search of a directory stands, in the drive's own terms: only the drive that made it
// reads it (drive.h).
struct SearchCursor {
  std::string name;            // a drive that steps by name: the last one returned
  std::uint64_t position = 0;  // a drive that steps by slot: the next one to look at
  // A drive that finds the searched directory once: what it found, and its own mark of when
  // (0: nothing found yet), by which it knows whether that still holds.
  std::uint64_t directory = 0;
  std::uint64_t directory_mark = 0;
};

struct SearchRecord {
  // The entry found.
  std::uint8_t attribute = 0;
  std::string name;  // DOS name, upper case, "." and ".." included
  std::uint32_t size = 0;

  // Where the search stands (owned by Dos; opaque to programs).
  int drive = -1;
  std::string directory;           // DOS path below the drive root, "" or "A\\B"
  std::array<char, 11> pattern{};  // 8 + 3 form
  std::uint8_t mask = 0;
  bool directories_only = false;  // files are passed over unexamined
  int stage = 0;                  // 0: "." next, 1: ".." next, 2: the drive's own entries
  SearchCursor cursor;
};

}  // namespace platform
