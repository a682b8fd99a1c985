// A drive whose root is the root directory of a FAT volume in a disk image (fat_volume.h),
// seen the way DOS sees that disk:
// - Entries are the short entries of the directories, byte for byte; long names and the volume
//   label are not entries. A search returns them in slot order and resumes at the slot after
//   the last one returned; a subdirectory's "." and ".." are its own entries.
// - Attributes are the entry's attribute byte as stored. Read-only is enforced here, as on a
//   folder drive: writing, cutting, removing a read-only file or renaming another over it is
//   access denied (5).
// - A write-protected image refuses every create, write, cut, remove, rename and attribute
//   change with write protect (19), opening for writing included; a refusal that a readable
//   disk would give as well (no such file, a read-only file) comes first, as on DOS.
// - Renaming onto an existing file is the volume's safe replacement: the target keeps its own
//   entry (long name, case flags, creation date) and takes the new content in one entry write.
// - A replacement (replace()) is the same safe switch; the target keeps its attributes or gets
//   a created file's, as asked. There is no other identity to keep: FAT has no owners, modes
//   or hard links, so a replacement is never a rewrite in place.
// - Share modes hold among the opens of this process (image_open_files.h): the image is locked
//   for the run, so no other process writes it.
// - A temporary (create_temporary, or a file marked by mark_temporary) is an entry in the
//   image, which a signal handler cannot remove: an interrupted run ends at a safe point
//   instead (interruption.h), where end_interrupted_run() removes every temporary not yet
//   renamed or removed, open or closed, closes the open files and settles the volume.
// - The volume is settled once, when the run ends (end_run(), reached by a program's return and
//   by DosExit, or this drive's destruction): every change, the free count and the clean flag
//   reach the medium. Each change has reached the device before it is reported made, so a
//   settle that fails only leaves the volume dirty: the changes stand as reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/drive.h"
#include "platform/dos/temporary_name.h"
#include "platform/image/block_device.h"
#include "platform/image/fat_volume.h"
#include "platform/image/image_open_files.h"

namespace platform {

class ImageDrive : public Drive {
 public:
  // The drive of the FAT volume of `disk` (512-byte units): the bare volume, or partition
  // `partition` (0: the first FAT partition; see partition_table.h). nullptr when there is
  // none, with `problem` saying what was found instead. `host_root` names the image for
  // diagnostics.
  static std::unique_ptr<ImageDrive> mount(std::shared_ptr<image::BlockDevice> disk,
                                           unsigned partition, bool write_protected,
                                           const std::string& host_root, std::string& problem,
                                           image::Clock clock = {});
  ~ImageDrive() override;
  ImageDrive(const ImageDrive&) = delete;
  ImageDrive& operator=(const ImageDrive&) = delete;

  std::string host_root() const override { return host_root_; }
  bool lists_dot_entries() const override { return true; }
  DosError find_directory(const DosDirectory& directory) override;
  DosError enter_directory(const DosDirectory& directory) override;
  const DosDirectory* current_directory() const override { return &current_; }
  DosError begin_search(const DosDirectory& directory) override;
  DosError next_entry(const DosDirectory& directory, const SearchFilter& filter,
                      SearchCursor& cursor, FoundEntry& out) override;
  DosError get_attributes(const DosDirectory& directory, const std::string& name,
                          std::uint8_t& attributes) override;
  DosError get_attributes_laid_out(const DosDirectory& directory, const std::string& name,
                                   const NameLayout& layout, std::uint8_t& attributes) override;
  DosError set_attributes(const DosDirectory& directory, const std::string& name,
                          std::uint8_t attributes) override;
  DosError remove(const DosDirectory& directory, const std::string& name) override;
  DosError rename(const DosDirectory& from_directory, const std::string& from_name,
                  const DosDirectory& to_directory, const std::string& to_name) override;
  DosError replace(const DosDirectory& temporary_directory, const std::string& temporary_name,
                   DriveFile temporary, const DosDirectory& target_directory,
                   const std::string& target_name, ReplacedAttributes attributes) override;
  DosError open(const DosDirectory& directory, const std::string& name, Access access, Share share,
                DriveFile& file) override;
  DosError create(const DosDirectory& directory, const std::string& name, Share share,
                  DriveFile& file) override;
  DosError create_new(const DosDirectory& directory, const std::string& name, Access access,
                      Share share, DriveFile& file) override;
  DosError create_temporary(const DosDirectory& directory, std::string& name,
                            DriveFile& file) override;
  DosError mark_temporary(DriveFile file) override;
  bool removes_temporaries_itself() const override { return true; }
  void end_interrupted_run() override;
  void end_run() override;
  DosError read(DriveFile file, void* buffer, std::size_t count, std::size_t& bytes_read) override;
  DosError write(DriveFile file, const void* buffer, std::size_t count) override;
  DosError seek(DriveFile file, std::int64_t offset, SeekOrigin origin,
                std::int64_t& position) override;
  DosError truncate_here(DriveFile file) override;
  DosError commit(DriveFile file) override;
  DosError close(DriveFile file) override;

 private:
  // A name in a resolved directory; `info` holds its entry when `exists`.
  struct Entry {
    image::DirectoryId directory = 0;
    std::string name;
    bool exists = false;
    image::EntryInfo info;
    EntryPlace place() const { return {directory, info.slot}; }
  };

  ImageDrive(std::shared_ptr<image::BlockDevice> disk,
             std::unique_ptr<image::BlockDevice> volume_device,
             std::unique_ptr<image::FatVolume> volume, std::string host_root);

  DosError volume_error() const { return volume_->last_error(); }
  std::size_t shared_depth(const DosDirectory& directory) const;
  DosError step_into(image::DirectoryId& id, const std::string& name);
  DosError resolve_directory(const DosDirectory& directory, image::DirectoryId& id);
  DosError search_directory(const DosDirectory& directory, SearchCursor& cursor,
                            image::DirectoryId& id);
  DosError resolve_entry(const DosDirectory& directory, const std::string& name, Entry& out);
  DosError resolve_existing(const DosDirectory& directory, const std::string& name, Entry& out);
  DosError writable_file(const Entry& entry) const;
  DosError changeable() const;
  DosError move_entry(const Entry& source, const Entry& target, const std::string& to_name);
  DosError replace_existing(const Entry& source, Entry& target, ReplacedAttributes attributes);
  void forget_temporary(const EntryPlace& place);
  void remove_temporary(const EntryPlace& place);
  DosError make_file(const Entry& entry, Access access, Share share, DriveFile& file,
                     std::uint8_t attributes = 0);
  // image_leftovers.cc
  void remove_leftovers(image::DirectoryId directory);
  bool is_leftover(const image::EntryInfo& info, image::DirectoryId directory) const;
  // Registers the file the volume opened as `id` and gives its drive number in `file`.
  DosError add_open_file(image::FileId id, Access access, Share share, DriveFile& file);
  // Notes that the volume changed (it is settled when the run ends); the volume's error when
  // the change, `done` or not, failed.
  DosError record_change(bool done);

  std::string host_root_;
  std::shared_ptr<image::BlockDevice> disk_;  // shared by the drives of one image file
  std::unique_ptr<image::BlockDevice> volume_device_;
  std::unique_ptr<image::FatVolume> volume_;
  ImageOpenFiles open_files_;
  TemporaryNames temporary_names_;
  bool unsettled_ = false;               // changed since the volume was last settled
  std::vector<EntryPlace> temporaries_;  // marked, not yet renamed or removed
  std::vector<image::DirectoryId> swept_directories_;  // cleared of leftovers by this run
  // The current directory's names, and the directory of each of its leading parts (the root
  // first), so that paths near it are found without walking from the root.
  DosDirectory current_;
  std::vector<image::DirectoryId> current_ids_{image::kRootDirectory};
  std::vector<image::DirectoryId> entered_ids_;  // the ids being found, kept for their storage
};

}  // namespace platform
