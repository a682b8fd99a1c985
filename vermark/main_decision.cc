#include "vermark/main_decision.h"

#include "vermark/copy_version_file.h"
#include "vermark/installed_file_hold.h"
#include "vermark/read_version.h"
#include "vermark/set_version_marker.h"
#include "vermark/version_files.h"

namespace vermark {

namespace {

constexpr int kMarkedVersion = 4;
constexpr int kOldVersionBesideOs2 = 2;
constexpr int kOs2VersionNeedingMarker = 5;

bool needs_marker(int installed, int os2) {
  return installed == kMarkedVersion ||
         (installed == kOldVersionBesideOs2 && os2 == kOs2VersionNeedingMarker);
}

}  // namespace

int main_decision(platform::Dos& dos) {
  // An installed file that cannot be held cannot be read as this run's to replace (another run
  // may be replacing it): nothing is changed, as for one that cannot be opened.
  InstalledFileHold hold(dos);
  if (!hold.usable()) {
    return kExitNotMarked;
  }
  // Both are read before anything changes: `installed` is the old file's version.
  const int installed = read_version(dos, kInstalledVersionFile);
  const int os2 = read_version(dos, kOs2VersionFile);
  if (installed == kVersionUnreadable || os2 == kVersionUnreadable) {
    return kExitNotMarked;
  }
  if (!copy_version_file(dos, hold)) {
    return kExitNotMarked;
  }
  // The marker is written in place, through an open of its own.
  hold.release();
  if (!needs_marker(installed, os2)) {
    return kExitInstalled;
  }
  return set_version_marker(dos, kInstalledVersionFile, kVersionMarker) ? kExitMarked
                                                                        : kExitNotMarked;
}

}  // namespace vermark
