#include "platform/runtime/replacement_file.h"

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
  const bool written = dos_.commit(handle_);
  const bool closed = dos_.close(handle_) && written;
  handle_ = -1;
  bool attributes_set = false;
  if (closed && (!keep_target_attributes || carry_target_attributes(attributes_set)) &&
      dos_.rename(temporary_, target_)) {
    open_ = false;
    temporary_.clear();
    return true;
  }
  if (attributes_set) {
    dos_.set_attributes(temporary_, attribute::kArchive);  // a read-only copy would stay behind
  }
  discard();
  return false;
}

// Without a target there is nothing to carry over: the new file keeps what it was made with. A
// target whose attributes cannot be read is not replaced: it would lose them.
bool ReplacementFile::carry_target_attributes(bool& attributes_set) {
  std::uint8_t attributes = 0;
  if (!dos_.get_attributes(target_, attributes)) {
    return dos_.last_error() == kFileNotFound;
  }
  attributes_set = true;
  return dos_.set_attributes(temporary_,
                             static_cast<std::uint8_t>(attributes & ~attribute::kDirectory));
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
