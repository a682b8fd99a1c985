// A disk image file (or block device) as a BlockDevice of 512-byte units.
//
// The file is opened once, close-on-exec, and locked for as long as the device lives: an open
// file description lock on the whole file, shared when the image is write-protected, exclusive
// otherwise. The image is write-protected when its owner's write bit is clear or it cannot be
// opened for writing; that holds for root too. Reads and writes are pread/pwrite (interrupted
// calls made again, short ones continued), flush is fdatasync.
//
// A file that holds several drives of one run must be opened once and shared: a second lock
// from this process would find the first. identify() tells two paths to one file apart
// before opening.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/image/block_device.h"

namespace platform {

struct ImageFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const ImageFileIdentity&) const = default;
};

class ImageFileDevice : public image::BlockDevice {
 public:
  static constexpr std::uint32_t kUnit = 512;

  // Opens and locks the image. On failure `problem` says why, e.g. "in use by another process".
  static std::unique_ptr<ImageFileDevice> open(const std::string& path, std::string& problem);
  static bool identify(const std::string& path, ImageFileIdentity& identity);
  // Whether `path` names a regular file or a block device: an image rather than a folder.
  static bool names_image(const std::string& path);
  ~ImageFileDevice() override;
  ImageFileDevice(const ImageFileDevice&) = delete;
  ImageFileDevice& operator=(const ImageFileDevice&) = delete;

  bool write_protected() const { return write_protected_; }
  ImageFileIdentity identity() const { return identity_; }

  std::uint32_t sector_size() const override { return kUnit; }
  std::uint64_t sector_count() const override { return byte_count_ / kUnit; }
  // The image's size in bytes; a last part of less than a unit is no sector.
  std::uint64_t byte_count() const { return byte_count_; }
  bool read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) override;
  bool write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) override;
  bool flush() override;

 private:
  static constexpr std::size_t kWritebackBytes = 256 * 1024;
  void start_writeback(off_t offset, std::size_t count) const;

  ImageFileDevice(int descriptor, bool write_protected, std::uint64_t byte_count,
                  ImageFileIdentity identity)
      : descriptor_(descriptor),
        write_protected_(write_protected),
        byte_count_(byte_count),
        identity_(identity) {}

  int descriptor_;
  bool write_protected_;
  std::uint64_t byte_count_;
  ImageFileIdentity identity_;
};

}  // namespace platform
