// The OS/2 family calls over the drive model. Where OS/2 leaves room, this is what they do:
// - a search returns one entry per call (the count comes back as 1), whatever count the caller
//   asked for; a buffer shorter than one 36-byte entry gives 111, a count of 0 gives 87;
// - find buffers carry zero dates and times, and the file size as the allocated size too;
// - DosOpen takes the open flags 0x01, 0x02, 0x10, 0x11 and 0x12; an open flag that says to
//   fail (the file exists, or does not) gives 110; other open flags and open-mode bits other
//   than access, sharing, no-inherit (0x80), fail-errors (0x2000) and write-through (0x4000)
//   give 87; an access or sharing value OS/2 does not define gives 12. Replacing needs write
//   access. The size argument is not used; a new file gets the given attribute bits and the
//   archive bit;
// - DosClose on a replacement's handle discards the replacement;
// - DosExit closes every file still open (so buffered data is written), discards unkept
//   replacements and ends the process with the result code, for either action. When a close
//   fails (data may be lost) or a temporary file stays behind, a result of 0 would report
//   success: the process then ends with kExitResultOfFailedClose instead.
#include "platform/runtime/os2_family.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/dos/dos_trace.h"
#include "platform/dos/little_endian.h"
#include "platform/process/interruption.h"

namespace platform::os2 {

// A found entry as a traced value: its name and attribute.
void format(std::string& line, const FILEFINDBUF& found);

namespace {

constexpr USHORT kActionExisted = 1;
constexpr USHORT kActionCreated = 2;
constexpr USHORT kActionTruncated = 3;

constexpr USHORT kOpenFlagIfExistsMask = 0x0F;
constexpr USHORT kOpenFlagIfNewShift = 4;
constexpr USHORT kOpenFlagIfNewMask = 0x0F;
constexpr USHORT kFailIfExists = 0x00;
constexpr USHORT kFailIfNew = 0x00;

constexpr USHORT kAccessMask = 0x0007;
constexpr USHORT kShareMask = 0x0070;
constexpr USHORT kOpenModeAccepted = kAccessMask | kShareMask | 0x0080 | 0x2000 | 0x4000;
constexpr USHORT kCreatedAttributes =
    attribute::kReadOnly | attribute::kHidden | attribute::kSystem | attribute::kArchive;

void fill_find_buffer(const SearchRecord& record, FILEFINDBUF& out) {
  out.bytes.fill(0);
  write_u32(out.bytes, FILEFINDBUF::kFileSizeOffset, record.size);
  write_u32(out.bytes, FILEFINDBUF::kAllocatedSizeOffset, record.size);
  write_u16(out.bytes, FILEFINDBUF::kAttributeOffset, record.attribute);
  const std::size_t length = std::min(record.name.size(), FILEFINDBUF::kNameCapacity - 1);
  out.bytes[FILEFINDBUF::kNameLengthOffset] = static_cast<std::uint8_t>(length);
  std::memcpy(&out.bytes[FILEFINDBUF::kNameOffset], record.name.data(), length);
}

// The result code of a failure with `error`.
USHORT failure_code(DosError error) {
  return error == kNoError ? kGeneralFailure : error;
}

// The code of the Dos call that just failed.
USHORT failure_code(const Dos& dos) {
  return failure_code(dos.last_error());
}

bool access_of(USHORT open_mode, Access& access) {
  switch (open_mode & kAccessMask) {
    case kAccessReadOnly:
      access = Access::kRead;
      return true;
    case kAccessWriteOnly:
      access = Access::kWrite;
      return true;
    case kAccessReadWrite:
      access = Access::kReadWrite;
      return true;
    default:
      return false;
  }
}

bool share_of(USHORT open_mode, Share& share) {
  switch (open_mode & kShareMask) {
    case kShareDenyReadWrite:
      share = Share::kDenyReadWrite;
      return true;
    case kShareDenyWrite:
      share = Share::kDenyWrite;
      return true;
    case kShareDenyRead:
      share = Share::kDenyRead;
      return true;
    case kShareDenyNone:
      share = Share::kDenyNone;
      return true;
    default:
      return false;
  }
}

}  // namespace

USHORT FILEFINDBUF::attribute() const {
  return read_u16(bytes, kAttributeOffset);
}

std::uint32_t FILEFINDBUF::file_size() const {
  return read_u32(bytes, kFileSizeOffset);
}

USHORT Family::DosFindFirst(const char* file_name, HDIR* dir_handle, USHORT attribute,
                            FILEFINDBUF* result, USHORT result_length, USHORT* search_count,
                            ULONG reserved) {
  trace::Os2Call call("DosFindFirst", file_name, trace::out_pointer(dir_handle),
                      static_cast<std::uint8_t>(attribute), trace::out_pointer(result));
  return call.result(find_first_call(file_name, dir_handle, attribute, result, result_length,
                                     search_count, reserved));
}

USHORT Family::DosFindNext(HDIR dir_handle, FILEFINDBUF* result, USHORT result_length,
                           USHORT* search_count) {
  trace::Os2Call call("DosFindNext", dir_handle, trace::out_pointer(result));
  return call.result(find_next_call(dir_handle, result, result_length, search_count));
}

USHORT Family::DosQFileMode(const char* file_name, USHORT* attribute, ULONG reserved) {
  trace::Os2Call call("DosQFileMode", file_name, trace::out_pointer(attribute));
  return call.result(query_file_mode_call(file_name, attribute, reserved));
}

USHORT Family::DosOpen(const char* file_name, HFILE* file_handle, USHORT* action, ULONG file_size,
                       USHORT attribute, USHORT open_flag, USHORT open_mode, ULONG reserved) {
  trace::Os2Call call("DosOpen", file_name, static_cast<std::uint8_t>(attribute),
                      trace::Hex{open_flag}, trace::Hex{open_mode}, trace::out_pointer(file_handle),
                      trace::out_pointer(action));
  return call.result(open_call(file_name, file_handle, action, file_size, attribute, open_flag,
                               open_mode, reserved));
}

USHORT Family::DosRead(HFILE file_handle, void* buffer, USHORT buffer_length, USHORT* bytes_read) {
  trace::Os2Call call("DosRead", file_handle, trace::Bytes{buffer_length},
                      trace::out_pointer(bytes_read));
  return call.result(read_call(file_handle, buffer, buffer_length, bytes_read));
}

USHORT Family::DosWrite(HFILE file_handle, const void* buffer, USHORT buffer_length,
                        USHORT* bytes_written) {
  trace::Os2Call call("DosWrite", file_handle, trace::Bytes{buffer_length},
                      trace::out_pointer(bytes_written));
  return call.result(write_call(file_handle, buffer, buffer_length, bytes_written));
}

USHORT Family::DosClose(HFILE file_handle) {
  trace::Os2Call call("DosClose", file_handle);
  return call.result(close_call(file_handle));
}

USHORT Family::find_first_call(const char* file_name, HDIR* dir_handle, USHORT attribute,
                               FILEFINDBUF* result, USHORT result_length, USHORT* search_count,
                               ULONG reserved) {
  if (file_name == nullptr || dir_handle == nullptr || result == nullptr ||
      search_count == nullptr || reserved != 0 || *search_count == 0) {
    return kErrorInvalidParameter;
  }
  if (result_length < FILEFINDBUF::kSize) {
    return kErrorBufferOverflow;
  }
  HDIR handle = *dir_handle;
  if (handle == kHdirCreate) {
    while (next_search_handle_ == kHdirCreate || searches_.count(next_search_handle_) != 0) {
      ++next_search_handle_;
    }
    handle = next_search_handle_++;
  } else if (handle != kHdirSystem && searches_.count(handle) == 0) {
    return kInvalidHandle;
  }
  SearchRecord record;
  if (!dos_.find_first(file_name, static_cast<std::uint8_t>(attribute & 0xFF), record)) {
    *search_count = 0;
    return failure_code(dos_);
  }
  searches_[handle] = record;
  fill_find_buffer(record, *result);
  *search_count = 1;
  *dir_handle = handle;
  return 0;
}

USHORT Family::find_next_call(HDIR dir_handle, FILEFINDBUF* result, USHORT result_length,
                              USHORT* search_count) {
  if (result == nullptr || search_count == nullptr || *search_count == 0) {
    return kErrorInvalidParameter;
  }
  const auto search = searches_.find(dir_handle);
  if (search == searches_.end()) {
    return kInvalidHandle;
  }
  if (result_length < FILEFINDBUF::kSize) {
    return kErrorBufferOverflow;
  }
  SearchRecord record = search->second;
  if (!dos_.find_next(record)) {
    *search_count = 0;
    return failure_code(dos_);
  }
  search->second = record;
  fill_find_buffer(record, *result);
  *search_count = 1;
  return 0;
}

USHORT Family::query_file_mode_call(const char* file_name, USHORT* attribute, ULONG reserved) {
  if (file_name == nullptr || attribute == nullptr || reserved != 0) {
    return kErrorInvalidParameter;
  }
  std::uint8_t attributes = 0;
  if (!dos_.get_attributes(file_name, attributes)) {
    return failure_code(dos_);
  }
  *attribute = attributes;
  return 0;
}

USHORT Family::open_call(const char* file_name, HFILE* file_handle, USHORT* action,
                         ULONG /*file_size*/, USHORT attribute, USHORT open_flag, USHORT open_mode,
                         ULONG reserved) {
  const USHORT if_exists = open_flag & kOpenFlagIfExistsMask;
  const USHORT if_new = (open_flag >> kOpenFlagIfNewShift) & kOpenFlagIfNewMask;
  if (file_name == nullptr || file_handle == nullptr || action == nullptr || reserved != 0 ||
      (open_flag & 0xFF00) != 0 || if_exists > kReplaceIfExists || if_new > 1 ||
      (if_exists == kFailIfExists && if_new == kFailIfNew) ||
      (open_mode & ~kOpenModeAccepted) != 0) {
    return kErrorInvalidParameter;
  }
  Access access = Access::kRead;
  Share share = Share::kDenyNone;
  if (!access_of(open_mode, access) || !share_of(open_mode, share) ||
      (if_exists == kReplaceIfExists && access == Access::kRead)) {
    return kInvalidAccess;
  }
  std::uint8_t attributes = 0;
  FileHandle handle = -1;
  USHORT taken = kActionExisted;
  if (!dos_.get_attributes(file_name, attributes)) {
    if (dos_.last_error() != kFileNotFound) {
      return failure_code(dos_);
    }
    if (if_new == kFailIfNew) {
      return kErrorOpenFailed;
    }
    if (!dos_.create_new(file_name, handle, access, share)) {
      return failure_code(dos_);
    }
    const auto wanted =
        static_cast<std::uint8_t>((attribute & kCreatedAttributes) | attribute::kArchive);
    if (wanted != attribute::kArchive && !dos_.set_attributes(file_name, wanted)) {
      const USHORT code = failure_code(dos_);
      dos_.close(handle);
      dos_.remove(file_name);  // the open failed, so the file it made does not stay
      return code;
    }
    taken = kActionCreated;
  } else {
    if ((attributes & attribute::kDirectory) != 0) {
      return kAccessDenied;
    }
    if (if_exists == kFailIfExists) {
      return kErrorOpenFailed;
    }
    if (!dos_.open(file_name, access, share, handle)) {
      return failure_code(dos_);
    }
    if (if_exists == kReplaceIfExists) {
      if (!dos_.truncate_here(handle)) {
        const USHORT code = failure_code(dos_);
        dos_.close(handle);
        return code;
      }
      taken = kActionTruncated;
    }
  }
  if (handle < 0 || handle > std::numeric_limits<HFILE>::max()) {
    dos_.close(handle);
    return kTooManyOpenFiles;
  }
  *file_handle = static_cast<HFILE>(handle);
  *action = taken;
  open_files_.insert(*file_handle);
  return 0;
}

USHORT Family::read_call(HFILE file_handle, void* buffer, USHORT buffer_length,
                         USHORT* bytes_read) {
  if (open_files_.count(file_handle) == 0) {
    return kInvalidHandle;
  }
  if (buffer == nullptr || bytes_read == nullptr) {
    return kErrorInvalidParameter;
  }
  std::size_t got = 0;
  if (!dos_.read(file_handle, buffer, buffer_length, got)) {
    *bytes_read = 0;
    return failure_code(dos_);
  }
  *bytes_read = static_cast<USHORT>(got);
  return 0;
}

USHORT Family::write_call(HFILE file_handle, const void* buffer, USHORT buffer_length,
                          USHORT* bytes_written) {
  if (open_files_.count(file_handle) == 0 && replacements_.count(file_handle) == 0) {
    return kInvalidHandle;
  }
  if (buffer == nullptr || bytes_written == nullptr) {
    return kErrorInvalidParameter;
  }
  if (!dos_.write(file_handle, buffer, buffer_length)) {
    *bytes_written = 0;
    return failure_code(dos_);
  }
  *bytes_written = buffer_length;
  return 0;
}

USHORT Family::close_call(HFILE file_handle) {
  if (replacements_.count(file_handle) != 0) {
    return discard_replacement(file_handle);
  }
  if (open_files_.erase(file_handle) == 0) {
    return kInvalidHandle;
  }
  return dos_.close(file_handle) ? 0 : failure_code(dos_);
}

void Family::DosExit(USHORT action, USHORT result) {
  trace::exit_call(action, result);
  bool all_closed = true;
  for (const HFILE handle : open_files_) {
    all_closed = dos_.close(handle) && all_closed;
  }
  open_files_.clear();
  for (auto& [handle, replacement] : replacements_) {
    all_closed = replacement->discard() && all_closed;
  }
  replacements_.clear();
  dos_.end_run();
  interruption::end_deferring();  // every file is closed
  std::exit(result == 0 && !all_closed ? kExitResultOfFailedClose : result);
}

USHORT Family::begin_replacement(const char* target, HFILE* file_handle) {
  if (target == nullptr || file_handle == nullptr) {
    return kErrorInvalidParameter;
  }
  auto replacement = std::make_unique<ReplacementFile>(dos_);
  if (!replacement->begin(target)) {
    return failure_code(replacement->last_error());
  }
  const FileHandle handle = replacement->handle();
  if (handle < 0 || handle > std::numeric_limits<HFILE>::max()) {
    replacement->discard();
    return kTooManyOpenFiles;
  }
  *file_handle = static_cast<HFILE>(handle);
  replacements_[*file_handle] = std::move(replacement);
  return 0;
}

USHORT Family::keep_replacement(HFILE file_handle) {
  const auto found = replacements_.find(file_handle);
  if (found == replacements_.end()) {
    return kInvalidHandle;
  }
  const std::unique_ptr<ReplacementFile> replacement = std::move(found->second);
  replacements_.erase(found);
  return replacement->keep(ReplacedAttributes::kKeep) ? 0 : failure_code(replacement->last_error());
}

USHORT Family::discard_replacement(HFILE file_handle) {
  const auto found = replacements_.find(file_handle);
  if (found == replacements_.end()) {
    return kInvalidHandle;
  }
  const bool removed = found->second->discard();
  const DosError error = found->second->last_error();
  replacements_.erase(found);
  return removed ? 0 : failure_code(error);
}

void format(std::string& line, const FILEFINDBUF& found) {
  trace::format(line, found.name());
  line += ' ';
  trace::format(line, static_cast<std::uint8_t>(found.attribute()));
}

}  // namespace platform::os2
