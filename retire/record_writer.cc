/*
 * Gathers fixed-size records in memory and hands them to DOS a block at a time, the block staying
 * a whole multiple of the record size. start() must come before the first append(), as it sizes
 * the block, and flush() after the last, as destruction writes nothing.
 */
#include "retire/record_writer.h"

#include <algorithm>
#include <cstring>

namespace retire {

namespace {
constexpr std::size_t kFirstBlockSize = 64 * 1024;
}  // namespace

RecordWriter::RecordWriter(platform::Dos& dos, std::size_t record_size,
                           std::size_t records_per_block)
    : dos_(dos),
      record_size_(record_size),
      largest_block_(record_size * std::max<std::size_t>(records_per_block, 1)),
      last_written_(record_size) {}

void RecordWriter::start(platform::FileHandle handle) {
  handle_ = handle;
  // Records of 100 bytes give a first block of 655 records, 65,500 bytes, unless largest_block_ is
  // smaller; a record above 64 KiB still gets room for one.
  block_.resize(std::min(largest_block_,
                         std::max<std::size_t>(1, kFirstBlockSize / record_size_) * record_size_));
  filled_ = 0;
  has_last_written_ = false;
}

// A full block grows while it may, and is written out once it is as large as it may be.
bool RecordWriter::append(const std::uint8_t* record) {
  if (filled_ == block_.size()) {
    if (block_.size() < largest_block_) {
      block_.resize(std::min(largest_block_, 2 * block_.size()));
    } else if (!flush()) {
      return false;
    }
  }
  std::memcpy(block_.data() + filled_, record, record_size_);
  filled_ += record_size_;
  return true;
}

bool RecordWriter::flush() {
  if (filled_ == 0) {
    return true;
  }
  // Copied before filled_ drops to 0, since later appends overwrite the block from its start.
  std::memcpy(last_written_.data(), block_.data() + filled_ - record_size_, record_size_);
  has_last_written_ = true;
  const std::size_t size = filled_;
  filled_ = 0;
  return dos_.write(handle_, block_.data(), size);
}

const std::uint8_t* RecordWriter::last_record() const {
  if (filled_ > 0) {
    return block_.data() + filled_ - record_size_;
  }
  return has_last_written_ ? last_written_.data() : nullptr;
}

}  // namespace retire
