#include "platform/linux/image_file_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/posix_retry.h"

namespace platform {

namespace {

bool size_of(int descriptor, const struct stat& status, std::uint64_t& bytes) {
  if (S_ISREG(status.st_mode)) {
    bytes = static_cast<std::uint64_t>(status.st_size);
    return true;
  }
  if (S_ISBLK(status.st_mode)) {
    return ioctl(descriptor, BLKGETSIZE64, &bytes) == 0;
  }
  return false;
}

bool lock_whole_file(int descriptor, bool shared) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = static_cast<short>(shared ? F_RDLCK : F_WRLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return retry_on_eintr([&] { return fcntl(descriptor, F_OFD_SETLK, &lock); }) == 0;
}

int open_image(const std::string& path, bool& write_protected) {
  const int flags = O_CLOEXEC | O_NOCTTY;
  if (!write_protected) {
    const int descriptor = retry_on_eintr([&] { return ::open(path.c_str(), O_RDWR | flags); });
    if (descriptor >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) {
      return descriptor;
    }
    write_protected = true;
  }
  return retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | flags); });
}

}  // namespace

bool ImageFileDevice::identify(const std::string& path, ImageFileIdentity& identity) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    return false;
  }
  identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return true;
}

bool ImageFileDevice::names_image(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

std::unique_ptr<ImageFileDevice> ImageFileDevice::open(const std::string& path,
                                                       std::string& problem) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
    problem = "no image file or block device";
    return nullptr;
  }
  bool write_protected = (status.st_mode & S_IWUSR) == 0;
  const int descriptor = open_image(path, write_protected);
  if (descriptor < 0) {
    problem = std::string("an image that cannot be opened (") + std::strerror(errno) + ")";
    return nullptr;
  }
  std::uint64_t bytes = 0;
  if (fstat(descriptor, &status) != 0 || !size_of(descriptor, status, bytes)) {
    close(descriptor);
    problem = "an image whose size cannot be read";
    return nullptr;
  }
  if (!lock_whole_file(descriptor, write_protected)) {
    const bool taken = errno == EAGAIN || errno == EACCES;
    close(descriptor);
    problem = taken ? "in use by another process" : "an image that cannot be locked";
    return nullptr;
  }
  const ImageFileIdentity identity{static_cast<std::uint64_t>(status.st_dev),
                                   static_cast<std::uint64_t>(status.st_ino)};
  return std::unique_ptr<ImageFileDevice>(
      new ImageFileDevice(descriptor, write_protected, bytes, identity));
}

ImageFileDevice::~ImageFileDevice() {
  close(descriptor_);
}

bool ImageFileDevice::read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) {
  if (!image::fits_device(*this, first, bytes.size())) {
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto offset = static_cast<off_t>(first * kUnit + done);
    const ssize_t count = retry_on_eintr(
        [&] { return pread(descriptor_, bytes.data() + done, bytes.size() - done, offset); });
    if (count <= 0) {
      return false;  // an error, or the file shrank under us
    }
    done += static_cast<std::size_t>(count);
  }
  return true;
}

bool ImageFileDevice::write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) {
  if (write_protected_ || !image::fits_device(*this, first, bytes.size())) {
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto offset = static_cast<off_t>(first * kUnit + done);
    const ssize_t count = retry_on_eintr(
        [&] { return pwrite(descriptor_, bytes.data() + done, bytes.size() - done, offset); });
    if (count <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(count);
  }
  start_writeback(static_cast<off_t>(first * kUnit), bytes.size());
  return true;
}

// A large write is sent on to the medium at once, without waiting for it: the next flush then
// waits for what is still under way rather than for all of it. A hint only; a failure of it is
// no failure of the write, which the flush still makes durable.
void ImageFileDevice::start_writeback(off_t offset, std::size_t count) const {
  if (count >= kWritebackBytes) {
    sync_file_range(descriptor_, offset, static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
  }
}

bool ImageFileDevice::flush() {
  return write_protected_ || retry_on_eintr([&] { return fdatasync(descriptor_); }) == 0;
}

}  // namespace platform
