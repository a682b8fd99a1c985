// The inside of Dos (dos.h), shared by its two sources: dos.cc (drives, directories, entries
// and searches) and dos_files.cc (files and their handles).
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_name.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/drive.h"
#include "platform/dos/search_filter.h"

namespace platform {

inline constexpr FileHandle kFirstHandle = 5;  // 0 to 4 are DOS's standard devices

// The names of a DOS directory path below the root ("" for the root itself), into `names`,
// whose storage is reused.
inline void split_dos_directory(const std::string& directory, DosDirectory& names) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < directory.size()) {
    std::size_t end = directory.find('\\', start);
    if (end == std::string::npos) {
      end = directory.size();
    }
    if (count == names.size()) {
      names.emplace_back();
    }
    names[count++].assign(directory, start, end - start);
    start = end + 1;
  }
  names.resize(count);
}

inline DosDirectory split_dos_directory(const std::string& directory) {
  DosDirectory names;
  split_dos_directory(directory, names);
  return names;
}

struct Dos::State {
  struct Letter {
    bool exists = false;
    std::unique_ptr<Drive> drive;  // null when not ready
    DosDirectory current;          // upper-case DOS names
  };

  // A directory of one drive.
  struct Directory {
    int drive = -1;
    DosDirectory names;
  };

  // A name in a directory, as a path gives it. A name in the drive's current directory refers
  // to a record of that directory (current_record()), which no call changes while the entry is
  // in use, instead of a copy of it.
  struct Entry {
    Directory parent;
    std::string name;
    const DosDirectory* current = nullptr;
    // The name's 8 + 3 layout, where it was made as the name was checked.
    NameLayout layout{};
    bool laid_out = false;

    const DosDirectory& directory() const { return current != nullptr ? *current : parent.names; }
  };

  struct OpenFile {
    int drive = -1;
    DriveFile file = -1;
    Access access = Access::kRead;
  };

  std::array<Letter, kDriveCount> letters;
  std::vector<Drive*> ready_drives;  // those of `letters` that are ready, in letter order
  int current = 2;
  std::map<FileHandle, OpenFile> files;
  // Reused by every call, so that resolving a path allocates nothing once they have grown:
  // the parse of the path last given, the entry with_entry resolved last, the directory
  // of the search stepped last with its names, the directory change_directory entered last and
  // the one find_first began in.
  DosPathText path_text;
  Entry entry_in_use;
  std::string searched_directory;
  DosDirectory searched_names;
  DosDirectory entered_names;
  Directory search_start;

  Drive& drive_at(int drive) { return *letters[static_cast<std::size_t>(drive)].drive; }
  Letter& letter_at(int drive) { return letters[static_cast<std::size_t>(drive)]; }

  DosError usable_drive(std::optional<int> named, int& drive) const {
    drive = named.value_or(current);
    if (drive < 0 || drive >= kDriveCount || !letters[static_cast<std::size_t>(drive)].exists) {
      return kInvalidDrive;
    }
    return letters[static_cast<std::size_t>(drive)].drive != nullptr ? kNoError : kDriveNotReady;
  }

  // The record of the drive's current directory that calls about its entries are given: the
  // drive's own when it keeps one (it is entered in step with ours), else ours.
  const DosDirectory* current_record(int drive) {
    const DosDirectory* own = drive_at(drive).current_directory();
    return own != nullptr ? own : &letter_at(drive).current;
  }

  void begin_visit() {
    for (Drive* drive : ready_drives) {
      drive->begin_visit();
    }
  }

  // Makes the directory given by its DOS names from the root the drive's current directory.
  // `names` and the drive's record trade storage, so that changing directories allocates
  // nothing once both have grown; on success `names` holds the directory left.
  DosError enter_directory(int drive, DosDirectory& names) {
    if (!within_directory_limit(names)) {
      return kPathNotFound;
    }
    if (DosError error = drive_at(drive).enter_directory(names); error != kNoError) {
      return error;
    }
    std::swap(letter_at(drive).current, names);
    return kNoError;
  }

  // The directory a parsed path names, from the root or the drive's current directory, becomes
  // the current one.
  DosError enter_path(int drive, const DosPathText& parsed) {
    DosDirectory& names = entered_names;
    if (parsed.absolute) {
      names.clear();
    } else {
      names = letter_at(drive).current;  // assigned, not rebuilt: its storage is reused
    }
    if (!apply_components(names, parsed.components)) {
      return kPathNotFound;
    }
    return enter_directory(drive, names);
  }

  // One step from the drive's current directory, to the subdirectory `component` or to the
  // parent (".."): the drive's record of the directory changes in place, and back again when the
  // step is refused, so no copy of the whole directory is made for each step of a walk.
  DosError step_directory(int drive, std::string_view component) {
    DosDirectory& here = letter_at(drive).current;
    if (component == "..") {
      if (here.empty()) {
        return kPathNotFound;
      }
      std::string left = std::move(here.back());
      here.pop_back();
      const DosError error = drive_at(drive).enter_directory(here);
      if (error != kNoError) {
        here.push_back(std::move(left));
      }
      return error;
    }
    here.emplace_back();
    const DosError error =
        dos_name_in_path_into(component, here.back()) && within_directory_limit(here)
            ? drive_at(drive).enter_directory(here)
            : kPathNotFound;
    if (error != kNoError) {
      here.pop_back();
    }
    return error;
  }

  // Parses `text` and finds its drive; `start` is where its components apply: the root, or the
  // drive's current directory for a relative path.
  DosError begin_path(std::string_view text, DosPathText& parsed, int& drive, DosDirectory& start) {
    if (!parse_dos_path(text, parsed)) {
      return kPathNotFound;
    }
    if (DosError error = usable_drive(parsed.drive, drive); error != kNoError) {
      return error;
    }
    if (parsed.absolute) {
      start.clear();
    } else {
      start = letter_at(drive).current;  // assigned, not rebuilt: its storage is reused
    }
    return kNoError;
  }

  // The directory and last component of `text`; the last is left as typed (a search pattern,
  // where "." and ".." match those entries).
  DosError split_path(std::string_view text, Directory& directory, std::string_view& last) {
    DosPathText& parsed = path_text;
    if (DosError error = begin_path(text, parsed, directory.drive, directory.names);
        error != kNoError) {
      return error;
    }
    last = parsed.components.back();
    parsed.components.pop_back();
    const bool found = apply_components(directory.names, parsed.components) &&
                       within_directory_limit(directory.names);
    return found ? kNoError : kPathNotFound;
  }

  // As split_path, for a search: `names` shows the directory searched. A pattern of one
  // component searches the current directory, whose record `names` then shows as it is.
  DosError split_search(std::string_view pattern, Directory& directory, std::string_view& last,
                        const DosDirectory*& names) {
    if (!pattern.empty() && is_one_component(pattern)) {
      last = pattern;
      if (DosError error = usable_drive(std::nullopt, directory.drive); error != kNoError) {
        return error;
      }
      names = current_record(directory.drive);
      return kNoError;
    }
    names = &directory.names;
    return split_path(pattern, directory, last);
  }

  // The entry a path names. A path that ends in "." or ".." names that directory; the root is
  // no entry (file not found, or access denied when the caller means to make one).
  DosError resolve_entry(std::string_view text, bool creating, Entry& out) {
    // A path that is one DOS name (no drive, separator or dot entry: none of them is a name
    // character) names an entry of the current directory, found without parsing it as a path.
    out.laid_out = dos_name_in_path_into(text, out.name, out.layout);
    if (out.laid_out) {
      out.current = nullptr;
      if (DosError error = usable_drive(std::nullopt, out.parent.drive); error != kNoError) {
        return error;
      }
      out.current = current_record(out.parent.drive);
      return kNoError;
    }
    DosPathText& parsed = path_text;
    out.current = nullptr;
    if (!parse_dos_path(text, parsed)) {
      return kPathNotFound;
    }
    if (DosError error = usable_drive(parsed.drive, out.parent.drive); error != kNoError) {
      return error;
    }
    const std::string_view last = parsed.components.back();
    const bool names_directory = last == "." || last == "..";
    if (!parsed.absolute && parsed.components.size() == 1 && !last.empty() && !names_directory) {
      out.current = current_record(out.parent.drive);
      return name_of_entry(last, creating, out.name);
    }
    DosDirectory& names = out.parent.names;
    if (parsed.absolute) {
      names.clear();
    } else {
      names = letter_at(out.parent.drive).current;
    }
    if (!names_directory) {
      parsed.components.pop_back();
    }
    if (!apply_components(names, parsed.components)) {
      return kPathNotFound;
    }
    if (names_directory) {
      if (names.empty()) {
        return creating ? kAccessDenied : kFileNotFound;
      }
      out.name = std::move(names.back());
      names.pop_back();
    } else if (DosError error = name_of_entry(last, creating, out.name); error != kNoError) {
      // A path of nothing but the root ("C:\") names no entry to make.
      return last.empty() && parsed.components.empty() && creating ? kAccessDenied : error;
    }
    return within_directory_limit(names) ? kNoError : kPathNotFound;
  }

  // The DOS name of a path's last component, into `name`.
  static DosError name_of_entry(std::string_view last, bool creating, std::string& name) {
    if (!dos_name_in_path_into(last, name)) {
      return creating ? kPathNotFound : kFileNotFound;
    }
    return kNoError;
  }

  FileHandle add_file(int drive, DriveFile file, Access access) {
    FileHandle handle = kFirstHandle;
    for (const auto& [used, open] : files) {
      if (used != handle) {
        break;
      }
      ++handle;
    }
    files.emplace(handle, OpenFile{drive, file, access});
    return handle;
  }

  OpenFile* file_of(FileHandle handle) {
    auto it = files.find(handle);
    return it == files.end() ? nullptr : &it->second;
  }

  // Resolves the entry `path` names and hands it to `call` with its drive.
  template <typename Call>
  DosError with_entry(std::string_view path, bool creating, Call call) {
    Entry& entry = entry_in_use;
    if (DosError error = resolve_entry(path, creating, entry); error != kNoError) {
      return error;
    }
    return call(drive_at(entry.parent.drive), entry);
  }

  // Opens the entry `path` names through `call` and gives the drive's file a handle.
  template <typename Call>
  DosError open_entry(std::string_view path, bool creating, Access access, FileHandle& handle,
                      Call call) {
    return with_entry(path, creating, [&](Drive& drive, const Entry& entry) {
      DriveFile file = -1;
      if (DosError error = call(drive, entry, file); error != kNoError) {
        return error;
      }
      handle = add_file(entry.parent.drive, file, access);
      return kNoError;
    });
  }

  // Hands the open file of `handle` to `call` with its drive; kInvalidHandle without one.
  template <typename Call>
  DosError with_file(FileHandle handle, Call call) {
    OpenFile* open = file_of(handle);
    return open == nullptr ? kInvalidHandle : call(drive_at(open->drive), *open);
  }

  // Search step: "." and ".." first where Dos makes them up, then the drive's entries that the
  // record's pattern and mask want. On failure the record's cursor stays where it was. `names`,
  // when given, are those of the record's directory.
  DosError advance(SearchRecord& record, const DosDirectory* names = nullptr) {
    const bool directories = (record.mask & attribute::kDirectory) != 0;
    while (record.stage < 2) {
      const std::string_view dots = record.stage == 0 ? "." : "..";
      ++record.stage;
      if (directories && pattern_matches(record.pattern, layout_of_name(dots))) {
        record.name = std::string(dots);
        record.attribute = attribute::kDirectory;
        record.size = 0;
        return kNoError;
      }
    }
    const SearchFilter filter(record.pattern, record.mask, record.directories_only);
    FoundEntry found;
    if (names == nullptr) {
      if (record.directory != searched_directory) {
        searched_directory = record.directory;
        split_dos_directory(searched_directory, searched_names);
      }
      names = &searched_names;
    }
    if (DosError error = drive_at(record.drive).next_entry(*names, filter, record.cursor, found);
        error != kNoError) {
      return error;
    }
    record.name = std::move(found.name);
    record.attribute = found.attribute;
    record.size = found.size;
    return kNoError;
  }
};

}  // namespace platform
