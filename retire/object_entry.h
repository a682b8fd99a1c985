// One 70-byte entry of the add-on's object list, viewed where it lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace retire {

inline constexpr std::size_t kObjectEntrySize = 70;

namespace object_entry {
inline constexpr std::size_t kTitle = 0;
inline constexpr std::size_t kTitleWidth = 30;
inline constexpr std::size_t kAppCode = 31;
inline constexpr std::size_t kDrive = 35;  // drive letter, when byte 36 is ':'
inline constexpr std::size_t kDriveColon = 36;
inline constexpr std::size_t kTagWithoutDrive = 35;
inline constexpr std::size_t kTagAfterDrive = 37;
inline constexpr std::size_t kTagWidth = 3;
}  // namespace object_entry

class ObjectEntry {
 public:
  // `bytes` holds the entry's 70 bytes and outlives the view.
  explicit ObjectEntry(const std::uint8_t* bytes) : bytes_(bytes, kObjectEntrySize) {}

  // The title field with its padding spaces.
  std::string_view padded_title() const;
  std::uint8_t app_code_first() const { return bytes_[object_entry::kAppCode]; }
  std::uint8_t app_code_second() const { return bytes_[object_entry::kAppCode + 1]; }
  // Entries of the word processor ("VT"), of the add-on itself ("VL") and "OS", case included.
  bool is_left_out() const;
  bool has_drive() const { return bytes_[object_entry::kDriveColon] == ':'; }
  std::uint8_t drive_letter() const { return bytes_[object_entry::kDrive]; }
  std::string_view program_tag() const;

 private:
  std::string_view text(std::size_t offset, std::size_t width) const {
    return {reinterpret_cast<const char*>(bytes_.data() + offset), width};
  }

  std::span<const std::uint8_t, kObjectEntrySize> bytes_;
};

}  // namespace retire
