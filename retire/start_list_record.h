// The start list file: a 5-byte header and 245-byte records sorted by title. StartRecord owns
// one record's bytes and names its fields; fields it does not name pass through unchanged. A
// record read where it lies in a block is a pointer to its 245 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace retire {

inline constexpr std::size_t kStartListHeaderSize = 5;
inline constexpr std::size_t kStartRecordSize = 245;

// Words 0 and 1 and the byte 1.
inline constexpr std::array<std::uint8_t, kStartListHeaderSize> kStartListHeader = {
    0x00, 0x00, 0x01, 0x00, 0x01};

namespace start_record {
inline constexpr std::size_t kTitle = 0;
inline constexpr std::size_t kTitleWidth = 31;
inline constexpr std::size_t kAppCode = 31;
inline constexpr std::size_t kAppCodeCopy = 34;
inline constexpr std::size_t kAppCodeWidth = 3;
inline constexpr std::size_t kEntryKind = 37;
inline constexpr std::size_t kDirectory = 38;
inline constexpr std::size_t kDirectoryWidth = 65;
inline constexpr std::size_t kDirectoryMaxLength = kDirectoryWidth - 1;
inline constexpr std::size_t kProgramTag = 103;
inline constexpr std::size_t kProgramTagWidth = 4;
inline constexpr std::size_t kReserved107 = 107;
inline constexpr std::size_t kOptionWord = 235;
inline constexpr std::size_t kWindow = 237;
inline constexpr std::size_t kWindowWords = 4;
}  // namespace start_record

// A record's 31-byte title field. Its title ends at the first NUL, or after the field's last
// byte when it holds none.
using TitleField = std::span<const std::uint8_t, start_record::kTitleWidth>;

inline TitleField title_field_of(const std::uint8_t* record) {
  return TitleField(record + start_record::kTitle, start_record::kTitleWidth);
}

class StartRecord {
 public:
  std::array<std::uint8_t, kStartRecordSize>& bytes() { return bytes_; }
  const std::array<std::uint8_t, kStartRecordSize>& bytes() const { return bytes_; }

  void clear() { bytes_.fill(0); }

  TitleField title_field() const { return title_field_of(bytes_.data()); }

  void set_title(std::string_view title);  // at most 30 bytes
  // The two-character code, NUL-terminated, in app_code and app_code_copy.
  void set_app_code(std::uint8_t first, std::uint8_t second);
  void set_entry_kind(char kind) {
    bytes_[start_record::kEntryKind] = static_cast<std::uint8_t>(kind);
  }
  // False, and nothing written, when `directory` is longer than its field allows.
  bool set_directory(std::string_view directory);
  void set_program_tag(std::string_view tag);  // three bytes
  void set_option_word(std::uint16_t value);
  void set_window(std::uint16_t top, std::uint16_t left, std::uint16_t bottom, std::uint16_t right);

 private:
  std::array<std::uint8_t, kStartRecordSize> bytes_{};
};

}  // namespace retire
