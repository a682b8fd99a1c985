// Fixed-size records of a file, read a block at a time: a record is handed out where it lies
// in the block, and only one that straddles two blocks is copied (into a record of its own).
// A piece shorter than a record at the end of the file is not a record. Blocks begin at 64 KiB
// and double up to the largest size asked for, so that a small file costs little memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dos/dos.h"

namespace retire {

enum class ReadResult { kRecord, kEnd, kFailed };

class RecordReader {
 public:
  // Blocks of at most `block_size` bytes, and at least one record.
  RecordReader(platform::Dos& dos, std::size_t record_size, std::size_t block_size);

  // Reads from `handle`'s current position on; forgets what an earlier file left unread.
  void start(platform::FileHandle handle);

  // The next record, valid until the next call. A failed read is kFailed and is not taken for
  // the end of the file: the records behind it would be lost. Nothing is read from the file
  // again after its end or a failure.
  ReadResult next(const std::uint8_t*& record);

 private:
  bool read_block();
  ReadResult finish_straddling(const std::uint8_t*& record);

  platform::Dos& dos_;
  platform::FileHandle handle_ = -1;
  std::size_t record_size_;
  std::size_t largest_block_;
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> straddling_;
  std::size_t filled_ = 0;
  std::size_t used_ = 0;
  bool at_end_ = false;
};

}  // namespace retire
