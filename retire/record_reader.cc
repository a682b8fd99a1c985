#include "retire/record_reader.h"

#include <algorithm>
#include <cstring>

namespace retire {

namespace {
constexpr std::size_t kFirstBlockSize = 64 * 1024;
constexpr std::size_t kPageSize = 4096;
}  // namespace

RecordReader::RecordReader(platform::Dos& dos, std::size_t record_size, std::size_t block_size)
    : dos_(dos),
      record_size_(record_size),
      largest_block_(std::max(block_size, record_size)),
      straddling_(record_size) {}

void RecordReader::start(platform::FileHandle handle, std::int64_t position) {
  handle_ = handle;
  storage_.clear();
  block_ = nullptr;
  block_size_ = 0;
  position_ = static_cast<std::uint64_t>(position);
  filled_ = 0;
  used_ = 0;
  at_end_ = false;
}

ReadResult RecordReader::next(const std::uint8_t*& record) {
  if (filled_ - used_ >= record_size_) {
    record = block_ + used_;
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
    std::memcpy(straddling_.data(), block_ + used_, begun);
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
  std::memcpy(straddling_.data() + begun, block_, rest);
  used_ = rest;
  record = straddling_.data();
  return ReadResult::kRecord;
}

bool RecordReader::read_block() {
  const std::size_t next_size =
      block_size_ == 0 ? std::min(largest_block_, std::max(kFirstBlockSize, record_size_))
                       : std::min(largest_block_, 2 * block_size_);
  if (next_size != block_size_) {
    storage_.clear();  // what it held is used up: the larger block need not copy it
    storage_.resize(next_size + kPageSize);
    block_size_ = next_size;
  }
  place_block();
  std::size_t bytes_read = 0;
  if (!dos_.read(handle_, block_, block_size_, bytes_read)) {
    at_end_ = true;
    filled_ = 0;
    used_ = 0;
    return false;
  }
  at_end_ = bytes_read < block_size_;
  filled_ = bytes_read;
  used_ = 0;
  position_ += bytes_read;
  return true;
}

void RecordReader::place_block() {
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
  block_ = storage_.data() + (position_ - address) % kPageSize;
}

}  // namespace retire
