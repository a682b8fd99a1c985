#include "platform/dos/dos.h"

#include <utility>

#include "platform/dos/dos_path.h"
#include "platform/dos/dos_state.h"
#include "platform/dos/dos_trace.h"

namespace platform {

Dos::Dos(DriveSetup setup) : state_(std::make_unique<State>()) {
  for (std::size_t i = 0; i < setup.drives.size(); ++i) {
    MountedDrive& given = setup.drives[i];
    State::Letter& letter = state_->letters[i];
    letter.exists = given.exists;
    letter.drive = given.exists ? std::move(given.drive) : nullptr;
    if (letter.drive != nullptr) {
      state_->ready_drives.push_back(letter.drive.get());
    }
  }
  state_->current = setup.current_drive;
  for (std::size_t i = 0; i < setup.drives.size(); ++i) {
    if (state_->letters[i].drive != nullptr && !setup.drives[i].directory.empty()) {
      DosDirectory names = split_dos_directory(setup.drives[i].directory);
      state_->enter_directory(static_cast<int>(i), names);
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
  // One name or "..": a step from the current directory, found without parsing the path.
  if (!path.empty() && path != "." && is_one_component(path)) {
    int drive = -1;
    if (DosError error = state_->usable_drive(std::nullopt, drive); error != kNoError) {
      return fail(error);
    }
    if (DosError error = state_->step_directory(drive, path); error != kNoError) {
      return fail(error);
    }
    state_->begin_visit();
    return true;
  }
  DosPathText& parsed = state_->path_text;
  if (!parse_dos_path(path, parsed)) {
    return fail(kPathNotFound);
  }
  int drive = -1;
  if (DosError error = state_->usable_drive(parsed.drive, drive); error != kNoError) {
    return fail(error);
  }
  // A trailing separator is allowed ("SUB\"); a path of nothing but a drive is not a directory.
  if (parsed.components.back().empty()) {
    if (parsed.components.size() == 1 && !parsed.absolute) {
      return fail(kPathNotFound);
    }
    parsed.components.pop_back();
  }
  const bool one_step = !parsed.absolute && parsed.components.size() == 1 &&
                        parsed.components.front() != ".";
  if (DosError error = one_step ? state_->step_directory(drive, parsed.components.front())
                                : state_->enter_path(drive, parsed);
      error != kNoError) {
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
    return entry.laid_out
               ? drive.get_attributes_laid_out(entry.directory(), entry.name, entry.layout,
                                               attributes)
               : drive.get_attributes(entry.directory(), entry.name, attributes);
  }));
}

bool Dos::set_attributes(std::string_view path, std::uint8_t attributes) {
  const trace::DosCall call(last_error_, "set_attributes", path, attributes);
  return done(state_->with_entry(path, false, [&](Drive& drive, const State::Entry& entry) {
    return drive.set_attributes(entry.directory(), entry.name, attributes);
  }));
}

bool Dos::find_first(std::string_view pattern, std::uint8_t mask, SearchRecord& record,
                     SearchScope scope) {
  const trace::DosCall call(last_error_, "find_first", pattern, mask, scope, trace::out(record));
  State::Directory& directory = state_->search_start;
  std::string_view last;
  const DosDirectory* names = nullptr;
  if (DosError error = state_->split_search(pattern, directory, last, names); error != kNoError) {
    return fail(error);
  }
  std::optional<NameLayout> layout = layout_of_pattern(last);
  if (!layout) {
    return fail(kFileNotFound);
  }
  Drive& drive = state_->drive_at(directory.drive);
  if (DosError error = drive.begin_search(*names); error != kNoError) {
    return fail(error);
  }
  SearchRecord fresh;
  fresh.drive = directory.drive;
  fresh.directory = joined_dos_path(*names);
  fresh.pattern = *layout;
  fresh.mask = mask;
  fresh.directories_only = scope == SearchScope::kDirectoriesOnly;
  fresh.stage = names->empty() || drive.lists_dot_entries() ? 2 : 0;
  state_->searched_directory = fresh.directory;  // its names are at hand: advance splits nothing
  if (names == &directory.names) {
    std::swap(state_->searched_names, directory.names);
    names = &state_->searched_names;
  } else {
    state_->searched_names = *names;
  }
  if (DosError error = state_->advance(fresh, names); error != kNoError) {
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
    return drive.remove(entry.directory(), entry.name);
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
    if (DosError error = drive.get_attributes(source.directory(), source.name, attributes);
        error != kNoError) {
      return fail(error);
    }
    if ((attributes & attribute::kDirectory) != 0) {
      return fail(kAccessDenied);
    }
    if (target_error != kNoError) {
      return fail(target_error);
    }
    if (DosError error = state_->drive_at(target.parent.drive).find_directory(target.directory());
        error != kNoError) {
      return fail(error);
    }
    return fail(kNotSameDevice);
  }
  if (DosError error =
          drive.rename(source.directory(), source.name, target.directory(), target.name);
      error != kNoError) {
    return fail(error);
  }
  return true;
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

bool Dos::has_drive_removing_its_temporaries() const {
  for (const State::Letter& letter : state_->letters) {
    if (letter.drive != nullptr && letter.drive->removes_temporaries_itself()) {
      return true;
    }
  }
  return false;
}

void Dos::end_run() {
  for (State::Letter& letter : state_->letters) {
    if (letter.drive != nullptr) {
      letter.drive->end_run();
    }
  }
}

void Dos::end_interrupted_run() {
  for (State::Letter& letter : state_->letters) {
    if (letter.drive != nullptr) {
      letter.drive->end_interrupted_run();
    }
  }
}

}  // namespace platform
