// A sweep's fixture on image drives. The sweep lays out its folder as on a folder drive; the
// folder is packed by mkfs.fat and mcopy into an image for drive C: (its diskette folder, when
// it has one, into a FAT12 diskette for drive A:). The operation runs in-process through a Dos
// whose C: is an ImageDrive over a block device the test chooses, and the files of an image are
// read back by the FAT engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/image/block_device.h"
#include "testing/image/memory_block_device.h"
#include "testing/image/overlay_block_device.h"
#include "tests/safety/fault_sweep.h"

namespace safety {

struct PackedFixture {
  std::vector<std::uint8_t> drive_c;
  std::vector<std::uint8_t> drive_a;  // empty: no drive A:
};

// The sweep's fixture packed with FAT `fat_bits` for C:; false when a tool failed.
bool pack_fixture(const Sweep& sweep, int fat_bits, PackedFixture& packed);

// A run's drives: C: on `device` (holding an image of packed.drive_c), at the sweep's current
// directory; A: on a copy of the diskette in memory.
class DosOnImages {
 public:
  DosOnImages(const Sweep& sweep, const PackedFixture& packed,
              platform::image::BlockDevice& device);
  ~DosOnImages();

  platform::Dos& dos() { return *dos_; }
  // Ends the run as a process's exit does: the drives let go of their images, settling them.
  void end_run() { dos_.reset(); }

 private:
  std::unique_ptr<test_doubles::MemoryBlockDevice> diskette_;
  std::unique_ptr<platform::Dos> dos_;
};

// Every file of the volume on `device` by its path of short names ("CVN/VXSTRTLT.LD4"); false
// with `problem` saying why when the volume does not mount or a directory or file cannot be
// read.
bool image_files(platform::image::BlockDevice& device, DriveFiles& files, std::string& problem);

// What fsck.fat -n finds in the image file at `path`, beyond what a crash may leave (all of it
// when `after_crash` is false), as one line; empty when nothing.
std::string fsck_problems(const std::string& path, bool after_crash);

}  // namespace safety
