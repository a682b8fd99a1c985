// The programs' end-to-end tests run over two backends from one table of cases: each drive is
// a host folder, or a FAT image made of that folder.
//
// A test lays out every drive as a host folder. On an image backend the folder is packed into
// an image before the run (mkfs.fat, then mcopy and mattrib: names, contents, the stored
// attributes and a clear owner write bit as read-only) and the run sees the image; afterwards
// the folder is emptied and refilled from the image by mcopy, with the attributes mattrib
// shows stored back as user.DOSATTRIB where they differ from a plain file's or directory's.
// So the test's own checks of names, contents and attributes read what mtools reads from the
// image. fsck.fat -n must then report nothing: any finding is a test failure.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"
#include "tests/support/traced_run.h"

namespace test_support {

struct DriveBackend {
  const char* name;
  int fat_bits;        // 0: every drive is a folder
  bool diskette_only;  // only drive A: is an image, a FAT12 diskette; the others are folders
  // Drive C:'s image is attached as a loop device (losetup, as root) and the run sees the
  // device: a real block device under the FAT engine.
  bool loop_device = false;
  // A virtual machine disk format (qemu's name: "qcow2", "vmdk", "vdi", "vpc", "vhdx"): each
  // image is converted to it by qemu-img before the run and back to raw after it, once
  // qemu-img check has found nothing; nullptr: the raw image itself.
  const char* disk_format = nullptr;
};
inline void PrintTo(const DriveBackend& backend, std::ostream* out) {
  *out << backend.name;
}

inline constexpr DriveBackend kFolderBackend{"Folders", 0, false};
#ifdef _WIN32
// On Windows the drives are folders: an image would be packed and read back by mkfs.fat and
// mtools, which a Windows program cannot run.
inline constexpr DriveBackend kDriveBackends[] = {kFolderBackend};
inline constexpr DriveBackend kDisketteBackends[] = {kFolderBackend};
#else
// Folders, and images of each FAT type.
inline constexpr DriveBackend kDriveBackends[] = {
    kFolderBackend, {"Fat12", 12, false}, {"Fat16", 16, false}, {"Fat32", 32, false}};
// The same, and folders beside an image of a diskette as drive A:.
inline constexpr DriveBackend kDisketteBackends[] = {kFolderBackend,
                                                     {"Fat12", 12, false},
                                                     {"Fat16", 16, false},
                                                     {"Fat32", 32, false},
                                                     {"FoldersAndDiskette", 12, true}};
#endif
// Every backend with an image: each FAT type, and folders beside a diskette image.
inline constexpr DriveBackend kImageBackends[] = {{"Fat12", 12, false},
                                                  {"Fat16", 16, false},
                                                  {"Fat32", 32, false},
                                                  {"FoldersAndDiskette", 12, true}};

// FAT16 images in each virtual machine disk format that qemu-nbd serves.
inline constexpr DriveBackend kVmDiskBackends[] = {{"Qcow2", 16, false, false, "qcow2"},
                                                   {"Vmdk", 16, false, false, "vmdk"},
                                                   {"Vdi", 16, false, false, "vdi"},
                                                   {"Vhd", 16, false, false, "vpc"},
                                                   {"Vhdx", 16, false, false, "vhdx"}};

inline std::string backend_test_name(const ::testing::TestParamInfo<DriveBackend>& info) {
  return info.param.name;
}

// Whether the tools an image backend needs are here; folders need none.
bool backend_usable(const DriveBackend& backend);
// Why a backend is not usable here, for a skipped test to say.
std::string backend_unusable_reason(const DriveBackend& backend);
// Whether loop devices can be attached here (root, losetup, a free loop device): tried once.
bool loop_devices_usable();

// Packs `folder` into a new image file `image` as an image backend does (above): FAT
// `fat_bits`, or a FAT12 1.44 MB diskette when `diskette`. False when a tool failed.
bool pack_into_image(const std::string& folder, const std::string& image, int fat_bits,
                     bool diskette);

// A drive of a run: its letter and the host folder laid out as it.
struct BackendDrive {
  char letter;
  std::string folder;
};

// Runs `program` traced (traced_run.h) on `drives`, drive C: current at its root (the first
// drive when there is no C:), behind `wrapper` (a command and its arguments) when one is given.
// `options.environment` adds to the drive variables; `options.working_directory` is set here.
// `runner` runs it (run_program, or a dialogue). fsck.fat must find nothing on an image
// afterwards, also after a run that SIGINT, SIGTERM or SIGHUP ended; after one that SIGKILL
// ended, nothing beyond what a crash may leave.
TracedRun run_on_backend(const DriveBackend& backend, const std::string& program,
                         const std::vector<BackendDrive>& drives, RunOptions options,
                         const std::vector<std::string>& wrapper = {},
                         const ProgramRunner& runner = run_program);

}  // namespace test_support
