#include "platform/replacement_file.h"

namespace platform {

namespace {

// The directory part of a DOS path, as create_temporary takes it: "C:\CVN" for "C:\CVN\X.LD4",
// "C:" for "C:X.LD4", "\" for "\X.LD4", "" for "X.LD4".
std::string directory_of(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    return std::string(path.substr(
        0, separator == 0 || (separator == 2 && path[1] == ':') ? separator + 1 : separator));
  }
  if (path.size() >= 2 && path[1] == ':') {
    return std::string(path.substr(0, 2));
  }
  return std::string();
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  discard();
}

bool ReplacementFile::begin(std::string_view target) {
  discard();
  if (!dos_.create_temporary(directory_of(target), temporary_, handle_)) {
    return false;
  }
  target_ = std::string(target);
  open_ = true;
  return true;
}

bool ReplacementFile::keep(bool keep_target_attributes) {
  if (!open_) {
    return false;
  }
  const ReplacedAttributes attributes =
      keep_target_attributes ? ReplacedAttributes::kKeep : ReplacedAttributes::kCreated;
  if (!dos_.commit(handle_) || !dos_.replace(temporary_, handle_, target_, attributes)) {
    discard();
    return false;
  }
  // Committed before: closing it cannot lose anything.
  dos_.close(handle_);
  handle_ = -1;
  open_ = false;
  temporary_.clear();
  return true;
}

void ReplacementFile::discard() {
  if (!open_) {
    return;
  }
  if (handle_ >= 0) {
    dos_.close(handle_);
    handle_ = -1;
  }
  dos_.remove(temporary_);
  temporary_.clear();
  open_ = false;
}

}  // namespace platform
