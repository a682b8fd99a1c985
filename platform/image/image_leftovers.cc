// An image drive's removal of the temporaries that killed runs left in a directory. The image
// is locked by this process alone for the whole run, so no other living run holds a temporary
// on it: an entry with a temporary's name and attributes (hidden and system) that this drive
// neither made nor holds open is certainly a leftover.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/image/image_drive.h"

namespace platform {

void ImageDrive::remove_leftovers(image::DirectoryId directory) {
  if (std::find(swept_directories_.begin(), swept_directories_.end(), directory) !=
          swept_directories_.end() ||
      changeable() != kNoError) {
    return;
  }
  swept_directories_.push_back(directory);
  std::vector<std::string> leftovers;
  std::uint32_t cursor = 0;
  image::EntryInfo info;
  while (volume_->next_entry(directory, cursor, info)) {
    if (is_leftover(info, directory)) {
      leftovers.push_back(info.name);
    }
  }
  for (const std::string& name : leftovers) {
    record_change(volume_->remove(directory, name));
  }
}

bool ImageDrive::is_leftover(const image::EntryInfo& info, image::DirectoryId directory) const {
  if (!looks_like_leftover(info.name, info.attributes)) {
    return false;
  }
  const EntryPlace place{directory, info.slot};
  if (std::find(temporaries_.begin(), temporaries_.end(), place) != temporaries_.end()) {
    return false;
  }
  const std::vector<ImageOpenFiles::FileNumber> open = open_files_.files();
  return std::none_of(open.begin(), open.end(), [&](ImageOpenFiles::FileNumber id) {
    return volume_->place_of(id) == place;
  });
}

}  // namespace platform
