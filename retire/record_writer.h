// Fixed-size records written to a file a block at a time: records are gathered in one block,
// which goes to the file in one write when it is full and when it is flushed. The block begins
// at about 64 KiB and doubles up to the size asked for, so that a small file costs little
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dos/dos.h"

namespace retire {

class RecordWriter {
 public:
  RecordWriter(platform::Dos& dos, std::size_t record_size, std::size_t records_per_block);

  // Writes to `handle` from its current position on; forgets the records of an earlier file.
  void start(platform::FileHandle handle);

  // False when the full block could not be written; the record is then not taken.
  bool append(const std::uint8_t* record);
  // Writes the records gathered so far. A block whose write failed is not tried again.
  bool flush();

  // The record appended last, or nullptr before the first; valid until the next append.
  const std::uint8_t* last_record() const;

 private:
  platform::Dos& dos_;
  platform::FileHandle handle_ = -1;
  std::size_t record_size_;
  std::size_t largest_block_;
  std::vector<std::uint8_t> block_;
  std::size_t filled_ = 0;
  // The last record of the block written last, kept while the block starts afresh.
  std::vector<std::uint8_t> last_written_;
  bool has_last_written_ = false;
};

}  // namespace retire
