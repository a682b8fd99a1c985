#include "retire/printer_table_file.h"

#include <algorithm>
#include <string>

#include "platform/runtime/replacement_file.h"

namespace retire {

namespace {

constexpr std::string_view kTypeATitleStart = "Upgraded type A printer (";
constexpr std::string_view kTypeBTitleStart = "Upgraded type B printer (";
constexpr std::string_view kTitleEnd = ")";
constexpr std::string_view kShortenedMark = "...";
// Room for the directory in a title: 60 characters less the kind's text.
constexpr std::size_t kDirectoryRoom =
    kEntryTitleWidth - 1 - kTypeATitleStart.size() - kTitleEnd.size();
constexpr std::size_t kShortenedTail = kDirectoryRoom - kShortenedMark.size();

char kind_letter(int kind) {
  return kind == kTypeATable ? 'A' : 'B';
}

// The 10,240-byte directory as read, and the number of used entries plus one.
struct Directory {
  std::array<std::uint8_t, kDirectorySize> bytes{};
  std::size_t used_plus_one = 1;

  DirectoryEntry entry(std::size_t index) {
    return DirectoryEntry(std::span<std::uint8_t, kDirectoryEntrySize>(
        bytes.data() + index * kDirectoryEntrySize, kDirectoryEntrySize));
  }
};

bool fail(RunState& state, std::uint16_t error) {
  state.conversion_error = error;
  return false;
}

bool read_exactly(platform::Dos& dos, platform::FileHandle file, std::uint8_t* buffer,
                  std::size_t count) {
  std::size_t bytes_read = 0;
  return dos.read(file, buffer, count, bytes_read) && bytes_read == count;
}

// Entries up to and including the first unused one (or all 160); the rest stay zero.
bool read_directory(platform::Dos& dos, platform::FileHandle file, Directory& directory) {
  for (std::size_t index = 0; index < kDirectoryEntryCount; ++index) {
    if (!read_exactly(dos, file, directory.bytes.data() + index * kDirectoryEntrySize,
                      kDirectoryEntrySize)) {
      return false;
    }
    if (!directory.entry(index).is_used()) {
      break;
    }
    ++directory.used_plus_one;
  }
  return true;
}

// The 1-based place of the new entry: behind entry 0 at the earliest, behind every entry whose
// title is less or equal, and never past the entry that ends the list.
std::size_t find_position(Directory& directory, const EntryTitle& title) {
  if (directory.used_plus_one == 1) {
    return 1;
  }
  std::size_t position = 2;
  while (position < directory.used_plus_one) {
    DirectoryEntry entry = directory.entry(position - 1);
    if (entry.is_blank() || entry.compare_title(title) > 0) {
      break;
    }
    ++position;
  }
  return position;
}

void insert_entry(Directory& directory, std::size_t position, const EntryTitle& title, int kind) {
  const std::size_t used_plus_one = directory.used_plus_one;
  if (position < used_plus_one) {
    auto* first = directory.bytes.data() + (position - 1) * kDirectoryEntrySize;
    auto* last = directory.bytes.data() + (used_plus_one - 1) * kDirectoryEntrySize;
    std::copy_backward(first, last, last + kDirectoryEntrySize);
  } else if (position > 1) {
    directory.entry(position - 2).set_line_end(directory_entry::kLineFeed);
  }
  directory.entry(position - 1).set(title, kind_letter(kind), position == used_plus_one);
}

std::int64_t table_record_offset(std::size_t index) {
  return static_cast<std::int64_t>(kDirectorySize + kTableRecordSize * index);
}

// Writes the table records of the new directory: the old records of entries 0 to
// used_plus_one - 2 in order with `record` in the slot of index position - 1. A record that
// moves must be read whole; one that stays in its slot reads as zeros where the file ends,
// as a write behind the end of the file would have left it.
bool copy_table_records(platform::Dos& dos, platform::FileHandle source,
                        platform::FileHandle target, std::size_t used_plus_one,
                        std::size_t position,
                        std::span<const std::uint8_t, kTableRecordSize> record) {
  std::int64_t offset = 0;
  if (!dos.seek(source, table_record_offset(0), platform::SeekOrigin::kStart, offset)) {
    return false;
  }
  std::array<std::uint8_t, kTableRecordSize> buffer{};
  for (std::size_t old_index = 0; old_index + 1 < used_plus_one; ++old_index) {
    if (old_index + 1 == position && !dos.write(target, record.data(), record.size())) {
      return false;
    }
    const bool moves = old_index + 1 >= position;
    buffer.fill(0);
    std::size_t bytes_read = 0;
    if (!dos.read(source, buffer.data(), buffer.size(), bytes_read) ||
        (moves && bytes_read != buffer.size())) {
      return false;
    }
    if (!dos.write(target, buffer.data(), buffer.size())) {
      return false;
    }
  }
  return position != used_plus_one || dos.write(target, record.data(), record.size());
}

// Everything behind the slot that the last table record now fills, byte for byte.
bool copy_trailing_bytes(platform::Dos& dos, platform::FileHandle source,
                         platform::FileHandle target, std::size_t used_plus_one) {
  std::int64_t offset = 0;
  if (!dos.seek(source, table_record_offset(used_plus_one), platform::SeekOrigin::kStart, offset)) {
    return false;
  }
  std::array<std::uint8_t, kTableRecordSize> buffer{};
  for (;;) {
    std::size_t bytes_read = 0;
    if (!dos.read(source, buffer.data(), buffer.size(), bytes_read)) {
      return false;
    }
    if (bytes_read == 0) {
      return true;
    }
    if (!dos.write(target, buffer.data(), bytes_read)) {
      return false;
    }
  }
}

// The file is read from but opened for writing too, denying others writing, and held so until
// the new file is in place: another run that would insert into it at the same time cannot open
// it meanwhile, so neither insertion can be lost.
bool hold_printer_table_file(platform::Dos& dos, std::string_view path,
                             platform::FileHandle& file) {
  if (!dos.open(path, platform::Access::kReadWrite, platform::Share::kDenyWrite, file)) {
    file = -1;
    return false;
  }
  return true;
}

bool write_new_file(platform::Dos& dos, platform::FileHandle source, platform::FileHandle target,
                    const Directory& directory, std::size_t position,
                    std::span<const std::uint8_t, kTableRecordSize> record) {
  return dos.write(target, directory.bytes.data(), directory.bytes.size()) &&
         copy_table_records(dos, source, target, directory.used_plus_one, position, record) &&
         copy_trailing_bytes(dos, source, target, directory.used_plus_one);
}

}  // namespace

int DirectoryEntry::compare_title(const EntryTitle& title) const {
  const auto mine = bytes_.subspan<directory_entry::kTitle, kEntryTitleWidth>();
  const auto [own, other] = std::mismatch(mine.begin(), mine.end(), title.begin());
  if (own == mine.end()) {
    return 0;
  }
  return *own < *other ? -1 : 1;
}

void DirectoryEntry::set(const EntryTitle& title, char kind, bool last) {
  std::copy(title.begin(), title.end(), bytes_.begin() + directory_entry::kTitle);
  bytes_[directory_entry::kKind] = static_cast<std::uint8_t>(kind);
  bytes_[directory_entry::kCarriageReturn] = '\r';
  bytes_[directory_entry::kLineEnd] =
      last ? directory_entry::kEndOfList : directory_entry::kLineFeed;
}

EntryTitle build_entry_title(int kind, std::string_view found_directory) {
  std::string text(kind == kTypeATable ? kTypeATitleStart : kTypeBTitleStart);
  if (found_directory.size() <= kDirectoryRoom) {
    text += found_directory;
  } else {
    const std::size_t tail_start = found_directory.size() - kShortenedTail;
    std::size_t from = found_directory.find('\\', tail_start);
    if (from == std::string_view::npos) {
      from = tail_start;
    }
    text += kShortenedMark;
    text += found_directory.substr(from);
  }
  text += kTitleEnd;
  EntryTitle title;
  title.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), kEntryTitleWidth - 1), title.begin());
  return title;
}

bool insert_printer_table(RunState& state, int kind,
                          std::span<const std::uint8_t, kTableRecordSize> record) {
  platform::Dos& dos = state.dos;
  platform::FileHandle file = -1;
  if (!hold_printer_table_file(dos, state.printer_table_path, file)) {
    return fail(state, kFileOperationFailed);
  }
  Directory directory;
  if (!read_directory(dos, file, directory)) {
    dos.close(file);
    return fail(state, kFileOperationFailed);
  }
  if (directory.used_plus_one > kDirectoryEntryCount) {
    dos.close(file);
    return fail(state, kPrinterTableFileFull);
  }
  const EntryTitle title = build_entry_title(kind, state.found_directory);
  const std::size_t position = find_position(directory, title);
  insert_entry(directory, position, title, kind);

  platform::ReplacementFile replacement(dos);
  const bool replaced =
      replacement.begin(state.printer_table_path) &&
      write_new_file(dos, file, replacement.handle(), directory, position, record) &&
      replacement.keep(platform::ReplacedAttributes::kKeep);
  // Only read from: closing it cannot lose anything. It is closed once the new file is in
  // place.
  dos.close(file);
  return replaced ? true : fail(state, kFileOperationFailed);
}

}  // namespace retire
