#include "retire/record_reader.h"

#include <algorithm>
#include <cstring>

namespace retire {

namespace {
constexpr std::size_t kFirstBlockSize = 64 * 1024;
}  // namespace

RecordReader::RecordReader(platform::Dos& dos, std::size_t record_size, std::size_t block_size)
    : dos_(dos),
      record_size_(record_size),
      largest_block_(std::max(block_size, record_size)),
      straddling_(record_size) {}

void RecordReader::start(platform::FileHandle handle) {
  handle_ = handle;
  block_.clear();
  filled_ = 0;
  used_ = 0;
  at_end_ = false;
}

ReadResult RecordReader::next(const std::uint8_t*& record) {
  if (filled_ - used_ >= record_size_) {
    record = block_.data() + used_;
    used_ += record_size_;
    return ReadResult::kRecord;
  }
  return finish_straddling(record);
}

// The bytes left in the block begin the record, the next block ends it. The drive model reads
// short only at the end of the file, so a block that cannot end the record is the last one.
ReadResult RecordReader::finish_straddling(const std::uint8_t*& record) {
  const std::size_t begun = filled_ - used_;
  if (begun > 0) {
    std::memcpy(straddling_.data(), block_.data() + used_, begun);
  }
  if (at_end_) {
    return ReadResult::kEnd;
  }
  if (!read_block()) {
    return ReadResult::kFailed;
  }
  const std::size_t rest = record_size_ - begun;
  if (filled_ < rest) {
    return ReadResult::kEnd;
  }
  if (begun == 0) {
    return next(record);
  }
  std::memcpy(straddling_.data() + begun, block_.data(), rest);
  used_ = rest;
  record = straddling_.data();
  return ReadResult::kRecord;
}

bool RecordReader::read_block() {
  const std::size_t next_size =
      block_.empty() ? std::min(largest_block_, std::max(kFirstBlockSize, record_size_))
                     : std::min(largest_block_, 2 * block_.size());
  if (next_size != block_.size()) {
    block_.clear();  // what it held is used up: the larger block need not copy it
    block_.resize(next_size);
  }
  std::size_t bytes_read = 0;
  if (!dos_.read(handle_, block_.data(), block_.size(), bytes_read)) {
    at_end_ = true;
    filled_ = 0;
    used_ = 0;
    return false;
  }
  at_end_ = bytes_read < block_.size();
  filled_ = bytes_read;
  used_ = 0;
  return true;
}

}  // namespace retire
