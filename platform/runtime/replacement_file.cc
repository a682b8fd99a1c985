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

bool ReplacementFile::keep(ReplacedAttributes attributes) {
  if (!temporary_exists_) {
    return fail(kInvalidHandle);
  }
  if (!dos_.commit(handle_) || !dos_.replace(temporary_, handle_, target_, attributes)) {
    const DosError first = dos_.last_error();
    discard();
    return fail(first);
  }
  // Committed before: closing it cannot lose anything.
  dos_.close(handle_);
  handle_ = -1;
  temporary_exists_ = false;
  temporary_.clear();
  return true;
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
