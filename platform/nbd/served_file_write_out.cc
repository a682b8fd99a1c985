#include "platform/nbd/served_file_write_out.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform::nbd {

namespace {
constexpr std::uint64_t kHintInterval = 4 * 1024 * 1024;
}  // namespace

ServedFileWriteOut::ServedFileWriteOut(const std::string& path)
    : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}

ServedFileWriteOut::~ServedFileWriteOut() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
}

void ServedFileWriteOut::written(std::uint64_t bytes) {
  unhinted_ += bytes;
  if (descriptor_ < 0 || unhinted_ < kHintInterval) {
    return;
  }
  unhinted_ = 0;
  // The whole file: the server chooses where in it each write lands.
  sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace platform::nbd
