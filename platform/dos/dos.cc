#include "platform/dos/dos.h"

#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dos/dos_name.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/drive.h"
#include "platform/dos/search_filter.h"
#include "platform/linux/interruption.h"
#include "platform/linux/trace.h"

namespace platform {

namespace {

constexpr FileHandle kFirstHandle = 5;  // 0 to 4 are DOS's standard devices

// The names of a DOS directory path below the root ("" for the root itself).
DosDirectory split_dos_directory(const std::string& directory) {
  DosDirectory names;
  std::size_t start = 0;
  while (start < directory.size()) {
    std::size_t end = directory.find('\\', start);
    if (end == std::string::npos) {
      end = directory.size();
    }
    names.push_back(directory.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace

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

  // A name in a directory, as a path gives it.
  struct Entry {
    Directory parent;
    std::string name;
  };

  struct OpenFile {
    int drive = -1;
    DriveFile file = -1;
    Access access = Access::kRead;
  };

  std::array<Letter, kDriveCount> letters;
  int current = 2;
  std::map<FileHandle, OpenFile> files;

  Drive& drive_at(int drive) { return *letters[static_cast<std::size_t>(drive)].drive; }
  Letter& letter_at(int drive) { return letters[static_cast<std::size_t>(drive)]; }

  DosError usable_drive(std::optional<int> named, int& drive) const {
    drive = named.value_or(current);
    if (drive < 0 || drive >= kDriveCount || !letters[static_cast<std::size_t>(drive)].exists) {
      return kInvalidDrive;
    }
    return letters[static_cast<std::size_t>(drive)].drive != nullptr ? kNoError : kDriveNotReady;
  }

  void begin_visit() {
    for (Letter& letter : letters) {
      if (letter.drive != nullptr) {
        letter.drive->begin_visit();
      }
    }
  }

  // Makes the directory given by its DOS names from the root the drive's current directory.
  DosError enter_directory(int drive, DosDirectory names) {
    if (!within_directory_limit(names)) {
      return kPathNotFound;
    }
    if (DosError error = drive_at(drive).enter_directory(names); error != kNoError) {
      return error;
    }
    letter_at(drive).current = std::move(names);
    return kNoError;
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
    start = parsed.absolute ? DosDirectory{} : letter_at(drive).current;
    return kNoError;
  }

  // The directory and last component of `text`; the last is left as typed (a search pattern,
  // where "." and ".." match those entries).
  DosError split_path(std::string_view text, Directory& directory, std::string_view& last) {
    DosPathText parsed;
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

  // The entry a path names. A path that ends in "." or ".." names that directory; the root is
  // no entry (file not found, or access denied when the caller means to make one).
  DosError resolve_entry(std::string_view text, bool creating, Entry& out) {
    const DosError bad_name = creating ? kPathNotFound : kFileNotFound;
    DosPathText parsed;
    DosDirectory& names = out.parent.names;
    if (DosError error = begin_path(text, parsed, out.parent.drive, names); error != kNoError) {
      return error;
    }
    const std::string_view last = parsed.components.back();
    const bool names_directory = last == "." || last == "..";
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
    } else {
      std::optional<std::string> name = dos_name_in_path(last);
      if (!name) {
        return last.empty() && parsed.components.empty() && creating ? kAccessDenied : bad_name;
      }
      out.name = std::move(*name);
    }
    return within_directory_limit(names) ? kNoError : kPathNotFound;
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
    Entry entry;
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
  // record's pattern and mask want. On failure the record's cursor stays where it was.
  DosError advance(SearchRecord& record) {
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
    if (DosError error =
            drive_at(record.drive)
                .next_entry(split_dos_directory(record.directory), filter, record.cursor, found);
        error != kNoError) {
      return error;
    }
    record.name = std::move(found.name);
    record.attribute = found.attribute;
    record.size = found.size;
    return kNoError;
  }
};

Dos::Dos(DriveSetup setup) : state_(std::make_unique<State>()) {
  for (std::size_t i = 0; i < setup.drives.size(); ++i) {
    MountedDrive& given = setup.drives[i];
    State::Letter& letter = state_->letters[i];
    letter.exists = given.exists;
    letter.drive = given.exists ? std::move(given.drive) : nullptr;
  }
  state_->current = setup.current_drive;
  for (std::size_t i = 0; i < setup.drives.size(); ++i) {
    if (state_->letters[i].drive != nullptr && !setup.drives[i].directory.empty()) {
      state_->enter_directory(static_cast<int>(i), split_dos_directory(setup.drives[i].directory));
    }
  }
}

Dos::~Dos() {
  for (const auto& [handle, open] : state_->files) {
    state_->drive_at(open.drive).close(open.file);
  }
}

bool Dos::fail(DosError error) {
  trace::note_failure();
  last_error_ = error;
  return false;
}

bool Dos::done(DosError error) {
  return error == kNoError ? true : fail(error);
}

int Dos::current_drive() const {
  const trace::Drive drive{state_->current};
  const trace::DosCall call(last_error_, "current_drive", trace::out(drive));
  return state_->current;
}

bool Dos::set_current_drive(int drive) {
  const trace::DosCall call(last_error_, "set_current_drive", trace::Drive{drive});
  int usable = -1;
  if (DosError error = state_->usable_drive(drive, usable); error != kNoError) {
    return fail(error);
  }
  state_->current = drive;
  state_->begin_visit();
  return true;
}

bool Dos::change_directory(std::string_view path) {
  const trace::DosCall call(last_error_, "change_directory", path);
  DosPathText parsed;
  int drive = -1;
  DosDirectory names;
  if (DosError error = state_->begin_path(path, parsed, drive, names); error != kNoError) {
    return fail(error);
  }
  // A trailing separator is allowed ("SUB\"); a path of nothing but a drive is not a directory.
  if (parsed.components.back().empty()) {
    if (parsed.components.size() == 1 && !parsed.absolute) {
      return fail(kPathNotFound);
    }
    parsed.components.pop_back();
  }
  if (!apply_components(names, parsed.components)) {
    return fail(kPathNotFound);
  }
  if (DosError error = state_->enter_directory(drive, std::move(names)); error != kNoError) {
    return fail(error);
  }
  state_->begin_visit();
  return true;
}

std::string Dos::full_current_directory() const {
  const State::Letter& letter = state_->letters[static_cast<std::size_t>(state_->current)];
  // const, so that it is still there (not moved from) when the traced call ends
  const std::string result = std::string{static_cast<char>('A' + state_->current), ':', '\\'} +
                             joined_dos_path(letter.current);
  const trace::DosCall call(last_error_, "full_current_directory", trace::out(result));
  return result;
}

bool Dos::current_directory_of(int drive_number, std::string& path) {
  const trace::DosCall call(last_error_, "current_directory_of", drive_number, trace::out(path));
  if (drive_number < 1 || drive_number > kDriveCount) {
    return fail(kInvalidDrive);
  }
  int drive = -1;
  if (DosError error = state_->usable_drive(drive_number - 1, drive); error != kNoError) {
    return fail(error);
  }
  path = joined_dos_path(state_->letter_at(drive).current);
  return true;
}

bool Dos::get_attributes(std::string_view path, std::uint8_t& attributes) {
  const trace::DosCall call(last_error_, "get_attributes", path, trace::out(attributes));
  return done(state_->with_entry(path, false, [&](Drive& drive, const State::Entry& entry) {
    return drive.get_attributes(entry.parent.names, entry.name, attributes);
  }));
}

bool Dos::set_attributes(std::string_view path, std::uint8_t attributes) {
  const trace::DosCall call(last_error_, "set_attributes", path, attributes);
  return done(state_->with_entry(path, false, [&](Drive& drive, const State::Entry& entry) {
    return drive.set_attributes(entry.parent.names, entry.name, attributes);
  }));
}

bool Dos::find_first(std::string_view pattern, std::uint8_t mask, SearchRecord& record,
                     SearchScope scope) {
  const trace::DosCall call(last_error_, "find_first", pattern, mask, scope, trace::out(record));
  State::Directory directory;
  std::string_view last;
  if (DosError error = state_->split_path(pattern, directory, last); error != kNoError) {
    return fail(error);
  }
  std::optional<NameLayout> layout = layout_of_pattern(last);
  if (!layout) {
    return fail(kFileNotFound);
  }
  Drive& drive = state_->drive_at(directory.drive);
  if (DosError error = drive.begin_search(directory.names); error != kNoError) {
    return fail(error);
  }
  SearchRecord fresh;
  fresh.drive = directory.drive;
  fresh.directory = joined_dos_path(directory.names);
  fresh.pattern = *layout;
  fresh.mask = mask;
  fresh.directories_only = scope == SearchScope::kDirectoriesOnly;
  fresh.stage = directory.names.empty() || drive.lists_dot_entries() ? 2 : 0;
  if (DosError error = state_->advance(fresh); error != kNoError) {
    return fail(error == kNoMoreFiles ? kFileNotFound : error);
  }
  record = std::move(fresh);
  return true;
}

bool Dos::find_next(SearchRecord& record) {
  const trace::DosCall call(last_error_, "find_next", record, trace::out(record));
  int drive = -1;
  if (state_->usable_drive(record.drive, drive) != kNoError || record.stage < 0 ||
      record.stage > 2) {
    return fail(kNoMoreFiles);
  }
  // A directory removed since the search began has no more files; a host that fails says so.
  if (DosError error = state_->advance(record); error != kNoError) {
    return fail(error == kPathNotFound ? kNoMoreFiles : error);
  }
  return true;
}

bool Dos::remove(std::string_view path) {
  const trace::DosCall call(last_error_, "remove", path);
  return done(state_->with_entry(path, false, [&](Drive& drive, const State::Entry& entry) {
    return drive.remove(entry.parent.names, entry.name);
  }));
}

// The source is checked before the target, as a drive's rename does it, so that the errors
// come in the same order whether or not the two lie on one drive.
bool Dos::rename(std::string_view from, std::string_view to) {
  const trace::DosCall call(last_error_, "rename", from, to);
  State::Entry source;
  if (DosError error = state_->resolve_entry(from, false, source); error != kNoError) {
    return fail(error);
  }
  Drive& drive = state_->drive_at(source.parent.drive);
  State::Entry target;
  const DosError target_error = state_->resolve_entry(to, true, target);
  if (target_error != kNoError || target.parent.drive != source.parent.drive) {
    std::uint8_t attributes = 0;
    if (DosError error = drive.get_attributes(source.parent.names, source.name, attributes);
        error != kNoError) {
      return fail(error);
    }
    if ((attributes & attribute::kDirectory) != 0) {
      return fail(kAccessDenied);
    }
    if (target_error != kNoError) {
      return fail(target_error);
    }
    if (DosError error = state_->drive_at(target.parent.drive).find_directory(target.parent.names);
        error != kNoError) {
      return fail(error);
    }
    return fail(kNotSameDevice);
  }
  if (DosError error =
          drive.rename(source.parent.names, source.name, target.parent.names, target.name);
      error != kNoError) {
    return fail(error);
  }
  return true;
}

bool Dos::open(std::string_view path, Access access, Share share, FileHandle& handle) {
  const trace::DosCall call(last_error_, "open", path, access, share, trace::out(handle));
  return done(state_->open_entry(
      path, false, access, handle, [&](Drive& drive, const State::Entry& entry, DriveFile& file) {
        return drive.open(entry.parent.names, entry.name, access, share, file);
      }));
}

bool Dos::create(std::string_view path, FileHandle& handle, Share share) {
  const trace::DosCall call(last_error_, "create", path, share, trace::out(handle));
  return done(state_->open_entry(path, true, Access::kReadWrite, handle,
                                 [&](Drive& drive, const State::Entry& entry, DriveFile& file) {
                                   return drive.create(entry.parent.names, entry.name, share, file);
                                 }));
}

bool Dos::create_replacement(std::string_view path, FileHandle& handle, Share share) {
  const trace::DosCall call(last_error_, "create_replacement", path, share, trace::out(handle));
  const interruption::SignalHold hold;  // made and registered with no signal between
  if (!create(path, handle, share)) {
    return false;
  }
  const DosError error = state_->with_file(handle, [&](Drive& drive, const State::OpenFile& open) {
    return drive.mark_temporary(open.file);
  });
  if (error == kNoError) {
    return true;
  }
  close(handle);
  remove(path);
  return fail(error);
}

// The source is resolved before the target, as for rename; the drive keeps what it keeps of
// the target's identity.
bool Dos::replace(std::string_view temporary, FileHandle handle, std::string_view target,
                  ReplacedAttributes attributes) {
  const trace::DosCall call(
      last_error_, "replace", temporary, handle, target,
      attributes == ReplacedAttributes::kKeep ? "keep attributes" : "created attributes");
  const State::OpenFile* open = state_->file_of(handle);
  if (open == nullptr) {
    return fail(kInvalidHandle);
  }
  State::Entry source;
  if (DosError error = state_->resolve_entry(temporary, false, source); error != kNoError) {
    return fail(error);
  }
  State::Entry destination;
  if (DosError error = state_->resolve_entry(target, true, destination); error != kNoError) {
    return fail(error);
  }
  if (destination.parent.drive != source.parent.drive || open->drive != source.parent.drive) {
    return rename(temporary, target);  // what a rename across drives says
  }
  return done(state_->drive_at(source.parent.drive)
                  .replace(source.parent.names, source.name, open->file, destination.parent.names,
                           destination.name, attributes));
}

bool Dos::create_new(std::string_view path, FileHandle& handle, Access access, Share share) {
  const trace::DosCall call(last_error_, "create_new", path, access, share, trace::out(handle));
  return done(state_->open_entry(
      path, true, access, handle, [&](Drive& drive, const State::Entry& entry, DriveFile& file) {
        return drive.create_new(entry.parent.names, entry.name, access, share, file);
      }));
}

bool Dos::create_temporary(std::string_view directory, std::string& path, FileHandle& handle) {
  const trace::DosCall call(last_error_, "create_temporary", directory, trace::out(path),
                            trace::out(handle));
  std::string prefix(directory);
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':') {
    prefix += '\\';
  }
  // The directory as a path to an entry in it; the placeholder name is never looked up.
  std::string name;
  const interruption::SignalHold hold;  // made and registered with no signal between
  const DosError error =
      state_->open_entry(prefix + "X", true, Access::kReadWrite, handle,
                         [&](Drive& drive, const State::Entry& entry, DriveFile& file) {
                           return drive.create_temporary(entry.parent.names, name, file);
                         });
  if (error != kNoError) {
    return fail(error);
  }
  path = prefix + name;
  return true;
}

bool Dos::read(FileHandle handle, void* buffer, std::size_t count, std::size_t& bytes_read) {
  const trace::DosCall call(last_error_, "read", handle, trace::Bytes{count},
                            trace::out(bytes_read));
  return done(state_->with_file(handle, [&](Drive& drive, const State::OpenFile& open) {
    return open.access == Access::kWrite ? kAccessDenied
                                         : drive.read(open.file, buffer, count, bytes_read);
  }));
}

bool Dos::write(FileHandle handle, const void* buffer, std::size_t count) {
  const trace::DosCall call(last_error_, "write", handle, trace::Bytes{count});
  return done(state_->with_file(handle, [&](Drive& drive, const State::OpenFile& open) {
    if (open.access == Access::kRead) {
      return kAccessDenied;
    }
    return count == 0 ? kNoError : drive.write(open.file, buffer, count);
  }));
}

bool Dos::seek(FileHandle handle, std::int64_t offset, SeekOrigin origin, std::int64_t& position) {
  const trace::DosCall call(last_error_, "seek", handle, offset, origin, trace::out(position));
  return done(state_->with_file(handle, [&](Drive& drive, const State::OpenFile& open) {
    return drive.seek(open.file, offset, origin, position);
  }));
}

bool Dos::truncate_here(FileHandle handle) {
  const trace::DosCall call(last_error_, "truncate_here", handle);
  return done(state_->with_file(handle, [&](Drive& drive, const State::OpenFile& open) {
    return open.access == Access::kRead ? kAccessDenied : drive.truncate_here(open.file);
  }));
}

bool Dos::commit(FileHandle handle) {
  const trace::DosCall call(last_error_, "commit", handle);
  return done(state_->with_file(
      handle, [&](Drive& drive, const State::OpenFile& open) { return drive.commit(open.file); }));
}

bool Dos::close(FileHandle handle) {
  const trace::DosCall call(last_error_, "close", handle);
  return done(state_->with_file(handle, [&](Drive& drive, const State::OpenFile& open) {
    const DriveFile file = open.file;
    state_->files.erase(handle);  // released even when the close fails
    return drive.close(file);
  }));
}

std::size_t Dos::open_handle_count() const {
  return state_->files.size();
}

bool Dos::drive_exists(int drive) const {
  return drive >= 0 && drive < kDriveCount &&
         state_->letters[static_cast<std::size_t>(drive)].exists;
}

std::string Dos::drive_root(int drive) const {
  if (!drive_exists(drive) || state_->letters[static_cast<std::size_t>(drive)].drive == nullptr) {
    return "";
  }
  return state_->letters[static_cast<std::size_t>(drive)].drive->host_root();
}

}  // namespace platform
