#include "platform/windows/image_file_device.h"

#include <winioctl.h>

#include <string_view>

#include "platform/windows/windows_error.h"
#include "platform/windows/windows_handle.h"
#include "platform/windows/windows_text.h"

namespace platform {

namespace {

// The largest piece one ReadFile or WriteFile call takes.
constexpr std::size_t kLargestTransfer = 1u << 30;

bool is_device_path(std::string_view path) {
  return path.starts_with("\\\\.\\") || path.starts_with("//./");
}

std::wstring win32_path(const std::string& path) {
  return windows::extended_path(windows::wide(path));
}

bool size_of(HANDLE file, bool device, std::uint64_t& bytes) {
  if (device) {
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    if (!DeviceIoControl(file, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                         &returned, nullptr)) {
      return false;
    }
    bytes = static_cast<std::uint64_t>(length.Length.QuadPart);
    return true;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    return false;
  }
  bytes = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

bool lock_whole_file(HANDLE file, bool shared) {
  OVERLAPPED overlapped{};
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
  return LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &overlapped) != 0;
}

HANDLE open_image(const std::wstring& path, bool device, bool& write_protected) {
  // Other programs may read an image in use, never write it; a device is kept from writers by
  // its share mode alone.
  const DWORD share = device ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (!write_protected) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE ||
        (error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT)) {
      return file;
    }
    write_protected = true;
  }
  return CreateFileW(path.c_str(), GENERIC_READ, share | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool identity_of(HANDLE file, ImageFileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) {
    return false;
  }
  identity = {information.dwVolumeSerialNumber,
              (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                  information.nFileIndexLow};
  return true;
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

}  // namespace

bool ImageFileDevice::identify(const std::string& path, ImageFileIdentity& identity) {
  if (is_device_path(path)) {
    identity = {0, std::hash<std::string>{}(windows::with_slashes(path))};
    return true;
  }
  const windows::Handle file(CreateFileW(win32_path(path).c_str(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid() && identity_of(file.get(), identity);
}

bool ImageFileDevice::names_image(const std::string& path) {
  if (is_device_path(path)) {
    return true;
  }
  const DWORD attributes = GetFileAttributesW(win32_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::unique_ptr<ImageFileDevice> ImageFileDevice::open(const std::string& path,
                                                       std::string& problem) {
  const bool device = is_device_path(path);
  const std::wstring name = device ? windows::with_backslashes(windows::wide(path)) : win32_path(path);
  const DWORD attributes = device ? 0 : GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    problem = "no image file or device";
    return nullptr;
  }
  bool write_protected = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  windows::Handle file(open_image(name, device, write_protected));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    problem = error == ERROR_SHARING_VIOLATION
                  ? "in use by another process"
                  : "an image that cannot be opened (" + windows::win32_error_name(error) + ")";
    return nullptr;
  }
  std::uint64_t bytes = 0;
  if (!size_of(file.get(), device, bytes)) {
    problem = "an image whose size cannot be read";
    return nullptr;
  }
  if (!device && !lock_whole_file(file.get(), write_protected)) {
    const bool taken = GetLastError() == ERROR_LOCK_VIOLATION;
    problem = taken ? "in use by another process" : "an image that cannot be locked";
    return nullptr;
  }
  ImageFileIdentity identity;
  if (!ImageFileDevice::identify(path, identity)) {
    identity_of(file.get(), identity);
  }
  return std::unique_ptr<ImageFileDevice>(
      new ImageFileDevice(file.release(), write_protected, bytes, identity));
}

ImageFileDevice::~ImageFileDevice() {
  CloseHandle(file_);
}

namespace {

// Moves `size` bytes at `offset` in pieces the Win32 calls can take; `move_piece(offset, done,
// piece, count)` reads or writes one piece. A call that fails or moves nothing (the file shrank
// under the run) fails the whole transfer.
template <typename MovePiece>
bool transfer_all(std::uint64_t offset, std::size_t size, MovePiece move_piece) {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED overlapped = at_offset(offset + done);
    const std::size_t left = size - done;
    const auto piece = static_cast<DWORD>(left < kLargestTransfer ? left : kLargestTransfer);
    DWORD count = 0;
    if (!move_piece(overlapped, done, piece, count) || count == 0) {
      return false;
    }
    done += count;
  }
  return true;
}

}  // namespace

bool ImageFileDevice::read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) {
  if (!image::fits_device(*this, first, bytes.size())) {
    return false;
  }
  return transfer_all(first * kUnit, bytes.size(),
                      [&](OVERLAPPED& overlapped, std::size_t done, DWORD piece, DWORD& count) {
                        return ReadFile(file_, bytes.data() + done, piece, &count, &overlapped) != 0;
                      });
}

bool ImageFileDevice::write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) {
  if (write_protected_ || !image::fits_device(*this, first, bytes.size())) {
    return false;
  }
  return transfer_all(first * kUnit, bytes.size(),
                      [&](OVERLAPPED& overlapped, std::size_t done, DWORD piece, DWORD& count) {
                        return WriteFile(file_, bytes.data() + done, piece, &count, &overlapped) !=
                               0;
                      });
}

bool ImageFileDevice::flush() {
  return write_protected_ || FlushFileBuffers(file_) != 0;
}

}  // namespace platform
