// A fresh folder under the Windows temporary folder, removed with everything in it when the
// test ends; helpers lay out entries in it behind a HostFs's back, through Win32 itself.
// Paths given to the helpers are relative to it, '/'-separated.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace windows_tests {

// Whether this test runs under Wine rather than Windows (ntdll exports wine_get_version).
bool running_under_wine();

// A path in the source tree (SOURCE_DIR, as the build host names it: under Wine a host path
// "/x" is "Z:\x").
std::wstring source_path(std::string_view relative);

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // "C:/users/.../Temp/..."
  const std::string& root() const { return root_; }
  std::wstring win32_path(std::string_view relative) const;

  void write_file(std::string_view relative, std::string_view contents) const;
  void make_directory(std::string_view relative) const;
  // A directory junction at `relative` to `target` (a full Win32 path); false where the file
  // system or Wine cannot make one.
  bool make_junction(std::string_view relative, const std::wstring& target) const;
  // A symbolic link; false where it cannot be made (no privilege, or Wine).
  bool make_symlink(std::string_view relative, const std::wstring& target,
                    bool directory) const;
  std::optional<std::string> read_file(std::string_view relative) const;
  bool exists(std::string_view relative) const;
  // The entry's FILE_ATTRIBUTE_* bits, INVALID_FILE_ATTRIBUTES when it is not there.
  DWORD attributes(std::string_view relative) const;
  void set_attributes(std::string_view relative, DWORD attributes) const;

 private:
  std::string root_;
};

}  // namespace windows_tests
