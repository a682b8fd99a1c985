#include "retire/record_writer.h"

#include <algorithm>
#include <cstring>

namespace retire {

RecordWriter::RecordWriter(platform::Dos& dos, std::size_t record_size,
                           std::size_t records_per_block)
    : dos_(dos),
      record_size_(record_size),
      block_(record_size * std::max<std::size_t>(records_per_block, 1)),
      last_written_(record_size) {}

void RecordWriter::start(platform::FileHandle handle) {
  handle_ = handle;
  filled_ = 0;
  has_last_written_ = false;
}

bool RecordWriter::append(const std::uint8_t* record) {
  if (filled_ == block_.size() && !flush()) {
    return false;
  }
  std::memcpy(block_.data() + filled_, record, record_size_);
  filled_ += record_size_;
  return true;
}

bool RecordWriter::flush() {
  if (filled_ == 0) {
    return true;
  }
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
