// A folder drive's removal of the temporaries that killed runs left in a directory. A living
// run holds each of its temporaries with deny-read-write share locks from the moment it makes
// it, and marks it hidden and system only once it holds it; so a file with a temporary's name
// and those attributes whose locks this run can take is certainly a leftover. A host without
// extended attributes cannot mark a temporary: its leftovers are never recognised, and stay.
#include <vector>

#include "platform/folder/attributes.h"
#include "platform/folder/folder_drive.h"
#include "platform/folder/share_locks.h"

namespace platform {

void FolderDrive::remove_leftovers(const Entry& in_directory) {
  if (!swept_directories_.insert(in_directory.parent).second) {
    return;  // once per run and directory: later leftovers are a living run's
  }
  bool removed = false;
  for (const ListedEntry& listed : in_directory.listing->entries()) {
    if (listed.kind == HostKind::kFile && is_temporary_name(listed.dos_name)) {
      Entry candidate = in_directory;
      candidate.dos_name = listed.dos_name;
      candidate.found = &listed;
      removed = remove_if_leftover(candidate) || removed;
    }
  }
  if (removed) {
    cache_.drop(root_, in_directory.parent);
  }
}

bool FolderDrive::remove_if_leftover(const Entry& candidate) {
  const std::string path = candidate.host_path();
  HostAttributes host;
  if (!fs_.query(root_, path, host) || host.kind != HostKind::kFile || !host.has_stored ||
      !looks_like_leftover(candidate.dos_name, dos_attributes(host))) {
    return false;
  }
  HostHandle handle = -1;
  if (!fs_.open(root_, path, HostOpenMode::kRead, handle)) {
    return false;
  }
  bool removed = false;
  if (take_share_locks(fs_, handle, Access::kRead, Share::kDenyReadWrite) == kNoError) {
    removed = fs_.remove(root_, path);  // while held, so that no other run takes it meanwhile
  }
  fs_.close(handle);
  return removed;
}

}  // namespace platform
