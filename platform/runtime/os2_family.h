// The OS/2 1.x family-API calls that cvnsync uses, over the same drive model. Names, argument
// order, open flags, open modes and result codes are OS/2's; result codes equal the DOS error
// codes of dos_error.h (0 is success).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "platform/dos/dos.h"
#include "platform/runtime/replacement_file.h"

namespace platform::os2 {

using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using HDIR = std::uint16_t;
using HFILE = std::uint16_t;

inline constexpr HDIR kHdirSystem = 1;       // the process's own search handle
inline constexpr HDIR kHdirCreate = 0xFFFF;  // allocate a new search handle

// DosOpen open flag: what to do when the file exists (low nibble) / does not (high nibble).
inline constexpr USHORT kOpenIfExists = 0x01;
inline constexpr USHORT kReplaceIfExists = 0x02;
inline constexpr USHORT kCreateIfNew = 0x10;

// DosOpen open mode: access in bits 0-2, sharing in bits 4-6.
inline constexpr USHORT kAccessReadOnly = 0x00;
inline constexpr USHORT kAccessWriteOnly = 0x01;
inline constexpr USHORT kAccessReadWrite = 0x02;
inline constexpr USHORT kShareDenyReadWrite = 0x10;
inline constexpr USHORT kShareDenyWrite = 0x20;
inline constexpr USHORT kShareDenyRead = 0x30;
inline constexpr USHORT kShareDenyNone = 0x40;

inline constexpr USHORT kExitThread = 0;   // DosExit action: end this thread (the only one)
inline constexpr USHORT kExitProcess = 1;  // DosExit action: end the whole process
// The exit code of a process that asked DosExit for 0 when a file could not be closed there.
inline constexpr USHORT kExitResultOfFailedClose = 1;

// Result codes of these calls that the DOS calls do not have.
inline constexpr USHORT kErrorInvalidParameter = 87;  // an unknown open flag or open mode bit
inline constexpr USHORT kErrorBufferOverflow = 111;   // a find buffer too small for one entry
inline constexpr USHORT kErrorOpenFailed = 110;       // the open flag said to fail

// The 36-byte find buffer: six date and time words, 32-bit size, 32-bit allocated size,
// attribute word at 20, name length at 22, NUL-terminated name from 23.
struct FILEFINDBUF {
  static constexpr std::size_t kSize = 36;
  static constexpr std::size_t kFileSizeOffset = 12;
  static constexpr std::size_t kAllocatedSizeOffset = 16;
  static constexpr std::size_t kAttributeOffset = 20;
  static constexpr std::size_t kNameLengthOffset = 22;
  static constexpr std::size_t kNameOffset = 23;
  static constexpr std::size_t kNameCapacity = 13;
  std::array<std::uint8_t, kSize> bytes{};

  USHORT attribute() const;
  std::uint8_t name_length() const { return bytes[kNameLengthOffset]; }
  const char* name() const { return reinterpret_cast<const char*>(&bytes[kNameOffset]); }
  std::uint32_t file_size() const;
};

class Family {
 public:
  explicit Family(Dos& dos) : dos_(dos) {}

  USHORT DosFindFirst(const char* file_name, HDIR* dir_handle, USHORT attribute,
                      FILEFINDBUF* result, USHORT result_length, USHORT* search_count,
                      ULONG reserved);
  USHORT DosFindNext(HDIR dir_handle, FILEFINDBUF* result, USHORT result_length,
                     USHORT* search_count);
  USHORT DosQFileMode(const char* file_name, USHORT* attribute, ULONG reserved);
  USHORT DosOpen(const char* file_name, HFILE* file_handle, USHORT* action, ULONG file_size,
                 USHORT attribute, USHORT open_flag, USHORT open_mode, ULONG reserved);
  USHORT DosRead(HFILE file_handle, void* buffer, USHORT buffer_length, USHORT* bytes_read);
  USHORT DosWrite(HFILE file_handle, const void* buffer, USHORT buffer_length,
                  USHORT* bytes_written);
  USHORT DosClose(HFILE file_handle);
  [[noreturn]] void DosExit(USHORT action, USHORT result);

  // Not family calls: the safe replacement of a file (replacement_file.h) as a file handle
  // that DosWrite writes to. keep_replacement commits it, gives it the target's attributes and
  // renames it over the target; discard_replacement removes it. Either ends the handle.
  USHORT begin_replacement(const char* target, HFILE* file_handle);
  USHORT keep_replacement(HFILE file_handle);
  USHORT discard_replacement(HFILE file_handle);

 private:
  // The calls themselves; the public ones trace them (trace.h).
  USHORT find_first_call(const char* file_name, HDIR* dir_handle, USHORT attribute,
                         FILEFINDBUF* result, USHORT result_length, USHORT* search_count,
                         ULONG reserved);
  USHORT find_next_call(HDIR dir_handle, FILEFINDBUF* result, USHORT result_length,
                        USHORT* search_count);
  USHORT query_file_mode_call(const char* file_name, USHORT* attribute, ULONG reserved);
  USHORT open_call(const char* file_name, HFILE* file_handle, USHORT* action, ULONG file_size,
                   USHORT attribute, USHORT open_flag, USHORT open_mode, ULONG reserved);
  USHORT read_call(HFILE file_handle, void* buffer, USHORT buffer_length, USHORT* bytes_read);
  USHORT write_call(HFILE file_handle, const void* buffer, USHORT buffer_length,
                    USHORT* bytes_written);
  USHORT close_call(HFILE file_handle);

  Dos& dos_;
  std::map<HDIR, SearchRecord> searches_;
  std::map<HFILE, std::unique_ptr<ReplacementFile>> replacements_;
  std::set<HFILE> open_files_;  // from DosOpen, closed by DosClose or at DosExit
  HDIR next_search_handle_ = kHdirSystem + 1;
};

}  // namespace platform::os2
