#include "retire/object_entry.h"

#include <string>

namespace retire {

std::string_view ObjectEntry::padded_title() const {
  return text(object_entry::kTitle, object_entry::kTitleWidth);
}

bool ObjectEntry::is_left_out() const {
  const std::string_view code = text(object_entry::kAppCode, 2);
  return code == "VT" || code == "VL" || code == "OS";
}

std::string_view ObjectEntry::program_tag() const {
  const std::size_t offset =
      has_drive() ? object_entry::kTagAfterDrive : object_entry::kTagWithoutDrive;
  return text(offset, object_entry::kTagWidth);
}

}  // namespace retire
