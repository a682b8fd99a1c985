#include "cvnsync/master_propagation.h"

#include <array>
#include <cstring>

#include "cvnsync/copy_master_file.h"
#include "cvnsync/master_file.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_error.h"

namespace cvnsync {

namespace os2 = platform::os2;

namespace {

constexpr os2::USHORT kDirectoryMask = platform::attribute::kDirectory;
constexpr os2::USHORT kSearchRecordLength = os2::FILEFINDBUF::kSize;

using TargetPath = std::array<char, sizeof(kTargetPathTemplate)>;

TargetPath initial_target_path() {
  TargetPath path{};
  std::memcpy(path.data(), kTargetPathTemplate, path.size());
  return path;
}

enum class TargetKind { kPlainFile, kNoPlainFile, kUnknown };

// A plain file: its attribute can be queried and it is no directory (read-only, hidden,
// system and archive bits do not matter). A missing target is not one; a target whose
// attribute cannot be read for another reason is unknown, and counts as a failed copy.
TargetKind target_kind(os2::Family& family, const char* path) {
  os2::USHORT attribute = 0;
  const os2::USHORT result = family.DosQFileMode(path, &attribute, 0);
  if (result == platform::kFileNotFound || result == platform::kPathNotFound) {
    return TargetKind::kNoPlainFile;
  }
  if (result != 0) {
    return TargetKind::kUnknown;
  }
  return (attribute & platform::attribute::kDirectory) == 0 ? TargetKind::kPlainFile
                                                            : TargetKind::kNoPlainFile;
}

// Only an entry whose attribute word is exactly that of a directory is a working directory:
// a read-only, archive or plain-file entry is passed over.
bool is_working_directory(const os2::FILEFINDBUF& entry) {
  return entry.attribute() == platform::attribute::kDirectory;
}

}  // namespace

os2::USHORT sync_working_directories(os2::Family& family) {
  TargetPath target = initial_target_path();
  os2::HDIR search = os2::kHdirSystem;
  os2::FILEFINDBUF entry;
  os2::USHORT count = 1;
  const os2::USHORT found = family.DosFindFirst(kWorkingDirectoryPattern, &search, kDirectoryMask,
                                                &entry, kSearchRecordLength, &count, 0);
  if (found == platform::kFileNotFound) {
    return kExitDone;
  }
  if (found != 0) {
    return kExitFailed;
  }
  os2::USHORT next = 0;
  do {
    if (is_working_directory(entry)) {
      target[kTargetNameOffset] = entry.name()[0];
      target[kTargetNameOffset + 1] = entry.name()[1];
      const TargetKind kind = target_kind(family, target.data());
      if (kind == TargetKind::kUnknown ||
          (kind == TargetKind::kPlainFile && !copy_master_file(family, target.data()))) {
        return kExitFailed;
      }
    }
    count = 1;
    next = family.DosFindNext(search, &entry, kSearchRecordLength, &count);
  } while (next == 0);
  // Only the end of the entries completes the run: a search that failed on the way may have
  // passed over working directories.
  return next == platform::kNoMoreFiles ? kExitDone : kExitFailed;
}

}  // namespace cvnsync
