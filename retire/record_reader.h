// Fixed-size records of a file, read a block at a time: a record is handed out where it lies
// in the block, and only one that straddles two blocks is copied (into a record of its own).
// A piece shorter than a record at the end of the file is not a record. Blocks begin at 64 KiB
// and double up to the largest size asked for, so that a small file costs little memory.
// A block lies in memory at the same place within a 4 KiB page as in the file, so that the
// host copies it page onto page: some processors copy at a fraction of their speed when source
// and target lie a few bytes apart within their pages (the merge's reads took three to four
// times as long).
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

  // Reads from `handle`'s current position, `position`, on; forgets what an earlier file left
  // unread.
  void start(platform::FileHandle handle, std::int64_t position);

  // The next record, valid until the next call. A failed read is kFailed and is not taken for
  // the end of the file: the records behind it would be lost. Nothing is read from the file
  // again after its end or a failure.
  ReadResult next(const std::uint8_t*& record);

 private:
  bool read_block();
  void place_block();
  ReadResult finish_straddling(const std::uint8_t*& record);

  platform::Dos& dos_;
  platform::FileHandle handle_ = -1;
  std::size_t record_size_;
  std::size_t largest_block_;
  std::vector<std::uint8_t> storage_;  // the block, and up to a page before it
  std::uint8_t* block_ = nullptr;
  std::size_t block_size_ = 0;
  std::uint64_t position_ = 0;  // in the file, of the next block
  std::vector<std::uint8_t> straddling_;
  std::size_t filled_ = 0;
  std::size_t used_ = 0;
  bool at_end_ = false;
};

}  // namespace retire
