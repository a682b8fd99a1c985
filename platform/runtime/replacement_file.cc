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

bool ReplacementFile::fail(DosError error) {
  last_error_ = error;
  return false;
}

// A temporary file of an earlier begin that cannot be removed stays named by left_behind().
bool ReplacementFile::begin(std::string_view target) {
  discard();
  if (!dos_.create_temporary(directory_of(target), temporary_, handle_)) {
    handle_ = -1;
    return fail(dos_.last_error());
  }
  target_ = std::string(target);
  temporary_exists_ = true;
  return true;
}

bool ReplacementFile::keep(bool keep_target_attributes) {
  if (!temporary_exists_) {
    return fail(kInvalidHandle);
  }
  DosError first = dos_.commit(handle_) ? kNoError : dos_.last_error();
  if (!dos_.close(handle_) && first == kNoError) {
    first = dos_.last_error();
  }
  handle_ = -1;
  bool attributes_set = false;
  if (first == kNoError && keep_target_attributes && !carry_target_attributes(attributes_set)) {
    first = dos_.last_error();
  }
  if (first == kNoError && !dos_.rename(temporary_, target_)) {
    first = dos_.last_error();
  }
  if (first == kNoError) {
    temporary_exists_ = false;
    temporary_.clear();
    return true;
  }
  if (attributes_set) {
    dos_.set_attributes(temporary_, attribute::kArchive);  // a read-only copy would stay behind
  }
  discard();
  return fail(first);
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

bool ReplacementFile::discard() {
  if (!temporary_exists_) {
    return true;
  }
  if (handle_ >= 0) {
    dos_.close(handle_);  // what it held is thrown away, so a failure to write it out is none
    handle_ = -1;
  }
  temporary_exists_ = false;
  if (!dos_.remove(temporary_)) {
    left_behind_ = temporary_;
    temporary_.clear();
    return fail(dos_.last_error());
  }
  temporary_.clear();
  return true;
}

}  // namespace platform
