#include "platform/windows/windows_host_fs.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/windows/windows_error.h"
#include "platform/windows/windows_handle.h"
#include "platform/windows/windows_signal_host.h"
#include "platform/windows/windows_text.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The DOS attributes Windows keeps as its own: read-only, hidden, system, archive.
constexpr DWORD kDosAttributeBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// A relative path the drive model may give: parts joined by '/', none empty, "." or "..", and
// none holding what Win32 would read as more than a name ('\' between parts, ':' before a
// stream or after a drive letter).
bool is_relative_path_beneath(const std::string& path) {
  if (path.empty()) {
    return true;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of("\\:") != std::string_view::npos) {
      return false;
    }
    if (end == path.size()) {
      return true;
    }
    start = end + 1;
  }
}

bool is_reparse_point(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

HostKind kind_of(DWORD attributes) {
  if (is_reparse_point(attributes) || (attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    return HostKind::kOther;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HostKind::kDirectory : HostKind::kFile;
}

}  // namespace

WindowsHostFs::~WindowsHostFs() {
  for (auto& [handle, file] : files_) {
    if (file.handle != INVALID_HANDLE_VALUE) {
      CloseHandle(file.handle);
    }
  }
  for (const auto& [key, slot] : temporaries_) {
    interruption::forget_windows_temporary(slot);
  }
}

bool WindowsHostFs::fail(int error_number) {
  last_errno_ = error_number;
  return false;
}

bool WindowsHostFs::fail_from_last_error() {
  return fail(windows::errno_of_last_error());
}

bool WindowsHostFs::open_root(const std::string& host_path, int& root) {
  const std::wstring given = windows::extended_path(windows::wide(host_path));
  // The root itself may be reached through a link: it is followed, once, here.
  const windows::Handle directory(CreateFileW(given.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory.valid()) {
    return fail_from_last_error();
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(directory.get(), &information)) {
    return fail_from_last_error();
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail(ENOTDIR);
  }
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(directory.get(), final_path.data(),
                                  static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) {
      return fail_from_last_error();
    }
    if (length < final_path.size()) {
      final_path.resize(length);
      break;
    }
    final_path.resize(length + 1);
  }
  std::wstring prefix = windows::extended_path(final_path);
  while (prefix.size() > 1 && prefix.back() == L'\\') {
    prefix.pop_back();  // a volume's root: "\\?\D:\" is "\\?\D:" here, parts join with '\'
  }
  roots_.push_back({std::move(prefix), host_path});
  root = static_cast<int>(roots_.size() - 1);
  return true;
}

std::string WindowsHostFs::root_path(int root) const {
  if (root < 0 || static_cast<std::size_t>(root) >= roots_.size()) {
    return std::string();
  }
  return roots_[static_cast<std::size_t>(root)].path;
}

bool WindowsHostFs::full_path(int root, const std::string& path, std::wstring& out) {
  if (root < 0 || static_cast<std::size_t>(root) >= roots_.size()) {
    return fail(EBADF);
  }
  if (!is_relative_path_beneath(path)) {
    return fail(ENOENT);
  }
  out = roots_[static_cast<std::size_t>(root)].prefix;
  if (!path.empty()) {
    out += L'\\';
    out += windows::with_backslashes(windows::wide(path));
  }
  return true;
}

bool WindowsHostFs::beneath_without_reparse(int root, const std::string& path) {
  std::size_t end = path.find('/');
  while (end != std::string::npos) {
    std::wstring directory;
    if (!full_path(root, path.substr(0, end), directory)) {
      return false;
    }
    const DWORD attributes = GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return fail_from_last_error();
    }
    if (is_reparse_point(attributes)) {
      return fail(ELOOP);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return fail(ENOTDIR);
    }
    end = path.find('/', end + 1);
  }
  return true;
}

bool WindowsHostFs::list_directory(int root, const std::string& path,
                                   std::vector<HostEntry>& out) {
  std::wstring directory;
  if (!full_path(root, path, directory) || !beneath_without_reparse(root, path)) {
    return false;
  }
  if (!path.empty()) {
    const DWORD attributes = GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return fail_from_last_error();
    }
    if (kind_of(attributes) != HostKind::kDirectory) {
      return fail(is_reparse_point(attributes) ? ELOOP : ENOTDIR);
    }
  }
  WIN32_FIND_DATAW found;
  const std::wstring pattern = directory + L"\\*";
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    return fail_from_last_error();
  }
  out.clear();
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") {
      continue;
    }
    out.push_back({windows::narrow(name), kind_of(found.dwFileAttributes)});
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    return fail(windows::errno_of(error));
  }
  return true;
}

bool WindowsHostFs::query(int root, const std::string& path, HostAttributes& out) {
  std::wstring full;
  if (!full_path(root, path, full) || !beneath_without_reparse(root, path)) {
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data)) {
    return fail_from_last_error();
  }
  out.kind = kind_of(data.dwFileAttributes);
  out.owner_writable = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  out.has_stored = true;
  out.stored = static_cast<std::uint8_t>(data.dwFileAttributes &
                                         (kDosAttributeBits | FILE_ATTRIBUTE_DIRECTORY));
  out.size = out.kind == HostKind::kFile
                 ? (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow
                 : 0;
  return true;
}

bool WindowsHostFs::store_attributes(int root, const std::string& path, std::uint8_t stored) {
  std::wstring full;
  if (!full_path(root, path, full) || !beneath_without_reparse(root, path)) {
    return false;
  }
  const DWORD current = GetFileAttributesW(full.c_str());
  if (current == INVALID_FILE_ATTRIBUTES) {
    return fail_from_last_error();
  }
  if (is_reparse_point(current)) {
    return fail(ELOOP);
  }
  // The bits Windows keeps besides the DOS ones (compressed, not indexed...) stay as they are.
  DWORD attributes = (current & ~(kDosAttributeBits | FILE_ATTRIBUTE_DIRECTORY)) |
                     (static_cast<DWORD>(stored) & kDosAttributeBits);
  if (attributes == 0) {
    attributes = FILE_ATTRIBUTE_NORMAL;
  }
  return SetFileAttributesW(full.c_str(), attributes) ? true : fail_from_last_error();
}

HANDLE WindowsHostFs::open_entry(const std::wstring& full, DWORD access, DWORD disposition,
                                 DWORD share) {
  return CreateFileW(full.c_str(), access, share, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                         FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

bool WindowsHostFs::read_metadata(int root, const std::string& path, HostMetadata& out) {
  std::wstring full;
  if (!full_path(root, path, full) || !beneath_without_reparse(root, path)) {
    return false;
  }
  const windows::Handle entry(open_entry(full, 0, OPEN_EXISTING));
  BY_HANDLE_FILE_INFORMATION information;
  if (!entry.valid() || !GetFileInformationByHandle(entry.get(), &information)) {
    return fail_from_last_error();
  }
  if (is_reparse_point(information.dwFileAttributes)) {
    return fail(ELOOP);
  }
  out = HostMetadata{};
  out.links = information.nNumberOfLinks;
  out.mode = information.dwFileAttributes & kDosAttributeBits;
  return true;
}

bool WindowsHostFs::apply_metadata(HostHandle handle, const HostMetadata& metadata) {
  const HANDLE file = open_handle(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(EBADF);
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return fail_from_last_error();
  }
  basic.FileAttributes = (basic.FileAttributes & ~kDosAttributeBits) |
                         (static_cast<DWORD>(metadata.mode) & kDosAttributeBits);
  if (basic.FileAttributes == 0) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)
             ? true
             : fail_from_last_error();
}

bool WindowsHostFs::remove(int root, const std::string& path) {
  std::wstring full;
  if (!full_path(root, path, full) || !beneath_without_reparse(root, path)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return fail_from_last_error();
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_reparse_point(attributes)) {
    return RemoveDirectoryW(full.c_str()) ? true : fail_from_last_error();
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(full.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!DeleteFileW(full.c_str())) {
    const DWORD error = GetLastError();
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      SetFileAttributesW(full.c_str(), attributes);  // still there: as it was
    }
    return fail(windows::errno_of(error));
  }
  forget_temporary(root, path);
  return true;
}

bool WindowsHostFs::replace_file(const std::wstring& replaced, const std::wstring& replacement) {
  return ReplaceFileW(replaced.c_str(), replacement.c_str(), nullptr,
                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
}

bool WindowsHostFs::replace_existing(int root, const std::string& to, const std::wstring& from_full,
                                     const std::wstring& to_full) {
  if (replace_file(to_full, from_full)) {
    return true;
  }
  const DWORD error = GetLastError();
  // A file system that cannot replace (no streams, no security) still renames; a refusal of
  // the target itself (read-only, in use) is the answer.
  if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION &&
      error != ERROR_INVALID_PARAMETER) {
    return fail(windows::errno_of(error));
  }
  return move_over_held(root, to, from_full, to_full);
}

bool WindowsHostFs::move_over_held(int root, const std::string& to, const std::wstring& from_full,
                                   const std::wstring& to_full) {
  const auto held = close_files_of(root, to);
  if (MoveFileExW(from_full.c_str(), to_full.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    for (const auto& closed : held) {
      if (const auto found = files_.find(closed.first); found != files_.end()) {
        found->second.released = true;
      }
    }
    return true;
  }
  const DWORD error = GetLastError();
  reopen_files_of(held, root, to);
  return fail(windows::errno_of(error));
}

bool WindowsHostFs::rename(int root, const std::string& from, const std::string& to) {
  std::wstring source;
  std::wstring target;
  if (!full_path(root, from, source) || !full_path(root, to, target) ||
      !beneath_without_reparse(root, from) || !beneath_without_reparse(root, to)) {
    return false;
  }
  const DWORD existing = GetFileAttributesW(target.c_str());
  const bool onto_file = existing != INVALID_FILE_ATTRIBUTES &&
                         (existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  bool renamed = false;
  {
    const interruption::WindowsTemporaryHold hold;
    if (onto_file) {
      const auto closed = close_files_of(root, from);
      renamed = replace_existing(root, to, source, target);
      reopen_files_of(closed, root, renamed ? to : from);
    } else {
      renamed = MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) ||
                fail_from_last_error();
    }
    if (renamed) {
      forget_temporary(root, from);
    }
  }
  return renamed;
}

bool WindowsHostFs::mark_temporary(int root, const std::string& path) {
  std::wstring full;
  if (!full_path(root, path, full)) {
    return false;
  }
  const int slot = interruption::add_windows_temporary(full);
  if (slot < 0) {
    return fail(ENOMEM);
  }
  temporaries_[{root, path}] = slot;
  return true;
}

void WindowsHostFs::forget_temporary(int root, const std::string& path) {
  const auto found = temporaries_.find({root, path});
  if (found != temporaries_.end()) {
    interruption::forget_windows_temporary(found->second);
    temporaries_.erase(found);
  }
}

}  // namespace platform
