#include "platform/dos.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "platform/attributes.h"
#include "platform/directory_listing.h"
#include "platform/dos_name.h"
#include "platform/dos_path.h"
#include "platform/host_setup.h"
#include "platform/interruption.h"
#include "platform/listing_cache.h"
#include "platform/share_mode.h"
#include "platform/trace.h"

namespace platform {

namespace {

constexpr std::uint8_t kSearchRestrictedBits =
    attribute::kHidden | attribute::kSystem | attribute::kDirectory;
constexpr FileHandle kFirstHandle = 5;  // 0 to 4 are DOS's standard devices
constexpr int kTemporaryNameTries = 64;
// Opens of a name that other processes keep renaming files over; then it counts as shared.
constexpr int kReopenAttempts = 8;
constexpr std::size_t kInPlaceCopyBlock = 64 * 1024;

std::string host_child(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + '/' + name;
}

void append_host_child(std::string& path, const std::string& name) {
  if (!path.empty()) {
    path += '/';
  }
  path += name;
}

// The first `count` names of a host path, joined as they are there.
std::string leading_host_names(const std::string& host_path, std::size_t count) {
  if (count == 0) {
    return std::string();
  }
  std::size_t end = host_path.find('/');
  while (--count > 0 && end != std::string::npos) {
    end = host_path.find('/', end + 1);
  }
  return host_path.substr(0, end);
}

// The names of a DOS directory path below the root ("" for the root itself).
std::vector<std::string> split_dos_directory(const std::string& directory) {
  std::vector<std::string> names;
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

// How a failed host call reads in DOS terms; `fallback` for what has no closer code.
DosError dos_error_for_errno(int error_number, DosError fallback) {
  switch (error_number) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
    case EXDEV:
      return kAccessDenied;
    case EEXIST:
      return kFileExists;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    default:
      return fallback;
  }
}

// The DOS error of a failed host call; the host's errno is noted for the trace here, where
// the host call failed.
DosError dos_error_of(int error_number, DosError fallback) {
  const DosError error = dos_error_for_errno(error_number, fallback);
  trace::note_host_error(error_number, error);
  return error;
}

// A directory that cannot be listed: gone is "path not found", anything else is a failure.
DosError directory_error(int error_number) {
  const DosError error = error_number == ENOENT || error_number == ENOTDIR
                             ? kPathNotFound
                             : dos_error_for_errno(error_number, kGeneralFailure);
  trace::note_host_error(error_number, error);
  return error;
}

}  // namespace

struct Dos::State {
  struct Drive {
    bool exists = false;
    bool ready = false;
    int root = -1;
    std::vector<std::string> dos;  // current directory, upper-case DOS names
    std::string host_path;         // the same directories' host names joined by '/'
  };

  // A directory resolved to its host names.
  struct Directory {
    int drive = -1;
    int root = -1;
    std::vector<std::string> dos;
    std::string host_path;
  };

  // A name in a resolved directory; `found` is null when no visible entry has it.
  struct Entry {
    Directory parent;
    std::string dos_name;
    std::shared_ptr<const DirectoryListing> listing;
    const ListedEntry* found = nullptr;
    std::string host_path() const {
      return host_child(parent.host_path, found != nullptr ? found->host_name : dos_name);
    }
  };

  struct OpenFile {
    HostHandle host = -1;
    Access access = Access::kRead;
    int root = -1;
    std::string host_path;
  };

  explicit State(HostFs& host_fs) : fs(host_fs) {}

  HostFs& fs;
  std::array<Drive, kDriveCount> drives;
  int current = 2;
  ListingCache cache;
  // Counts the changes of directory; a listing read since the last one is of this visit.
  std::uint64_t visit = 1;
  std::map<FileHandle, OpenFile> files;
  std::minstd_rand temporary_names{std::random_device{}()};
  std::string entry_path;  // kept, so that a search step builds no string of its own

  DosError usable_drive(std::optional<int> named, int& drive) const {
    drive = named.value_or(current);
    if (drive < 0 || drive >= kDriveCount || !drives[static_cast<std::size_t>(drive)].exists) {
      return kInvalidDrive;
    }
    return drives[static_cast<std::size_t>(drive)].ready ? kNoError : kDriveNotReady;
  }

  Drive& drive_at(int drive) { return drives[static_cast<std::size_t>(drive)]; }

  // The entry `name` in a directory, from its cached listing when there is one. A miss in a
  // listing of an earlier visit reads the directory again, so that entries others made since
  // are found.
  DosError look_up(int root, const std::string& host_path, const std::string& name,
                   std::shared_ptr<const DirectoryListing>& listing, const ListedEntry*& found) {
    ListingCache::Listed listed = cache.cached(root, host_path);
    if (listed.listing != nullptr) {
      found = listed.listing->find(name);
      if (found != nullptr || listed.visit == visit) {
        listing = listed.listing;
        return kNoError;
      }
    }
    if (!cache.read(fs, root, host_path, visit, listed)) {
      return directory_error(fs.last_errno());
    }
    listing = listed.listing;
    found = listing->find(name);
    return kNoError;
  }

  // The listing a search works on: read anew once per visit.
  DosError listing_for_search(const Directory& directory, bool fresh,
                              std::shared_ptr<const DirectoryListing>& listing) {
    ListingCache::Listed listed = cache.cached(directory.root, directory.host_path);
    if (listed.listing == nullptr || (fresh && listed.visit != visit)) {
      if (!cache.read(fs, directory.root, directory.host_path, visit, listed)) {
        return directory_error(fs.last_errno());
      }
    }
    listing = listed.listing;
    return kNoError;
  }

  // Resolves a directory given by its DOS names from the root. The part it shares with the
  // drive's current directory is taken from there, so paths near the current directory cost
  // no look-ups above it.
  DosError resolve_directory(int drive, std::vector<std::string> dos, Directory& out) {
    if (!within_directory_limit(dos)) {
      return kPathNotFound;
    }
    const Drive& from = drive_at(drive);
    std::size_t common = 0;
    while (common < dos.size() && common < from.dos.size() && dos[common] == from.dos[common]) {
      ++common;
    }
    out.drive = drive;
    out.root = from.root;
    out.host_path =
        common == from.dos.size() ? from.host_path : leading_host_names(from.host_path, common);
    for (std::size_t i = common; i < dos.size(); ++i) {
      std::shared_ptr<const DirectoryListing> listing;
      const ListedEntry* found = nullptr;
      if (DosError error = look_up(out.root, out.host_path, dos[i], listing, found);
          error != kNoError) {
        return error;
      }
      if (found == nullptr || found->kind != HostKind::kDirectory) {
        return kPathNotFound;
      }
      append_host_child(out.host_path, found->host_name);
    }
    out.dos = std::move(dos);
    return kNoError;
  }

  // Makes the directory given by its DOS names from the root the drive's current directory.
  DosError enter_directory(int drive, std::vector<std::string> dos) {
    Directory directory;
    if (DosError error = resolve_directory(drive, std::move(dos), directory); error != kNoError) {
      return error;
    }
    drive_at(drive).dos = std::move(directory.dos);
    drive_at(drive).host_path = std::move(directory.host_path);
    return kNoError;
  }

  // Parses `text` and finds its drive; `start` is where its components apply: the root, or the
  // drive's current directory for a relative path.
  DosError begin_path(std::string_view text, DosPathText& parsed, int& drive,
                      std::vector<std::string>& start) {
    if (!parse_dos_path(text, parsed)) {
      return kPathNotFound;
    }
    if (DosError error = usable_drive(parsed.drive, drive); error != kNoError) {
      return error;
    }
    start = parsed.absolute ? std::vector<std::string>{} : drive_at(drive).dos;
    return kNoError;
  }

  // The directory and last component of `text`; the last is left as typed (a search pattern,
  // where "." and ".." match those entries).
  DosError split_path(std::string_view text, Directory& directory, std::string_view& last) {
    DosPathText parsed;
    int drive = -1;
    std::vector<std::string> dos;
    if (DosError error = begin_path(text, parsed, drive, dos); error != kNoError) {
      return error;
    }
    last = parsed.components.back();
    parsed.components.pop_back();
    if (!apply_components(dos, parsed.components)) {
      return kPathNotFound;
    }
    return resolve_directory(drive, std::move(dos), directory);
  }

  // The entry a path names. A path that ends in "." or ".." names that directory; the root is
  // no entry (file not found, or access denied when the caller means to make one).
  DosError resolve_entry(std::string_view text, bool creating, Entry& out) {
    const DosError bad_name = creating ? kPathNotFound : kFileNotFound;
    DosPathText parsed;
    int drive = -1;
    std::vector<std::string> dos;
    if (DosError error = begin_path(text, parsed, drive, dos); error != kNoError) {
      return error;
    }
    const std::string_view last = parsed.components.back();
    const bool names_directory = last == "." || last == "..";
    if (!names_directory) {
      parsed.components.pop_back();
    }
    if (!apply_components(dos, parsed.components)) {
      return kPathNotFound;
    }
    if (names_directory) {
      if (dos.empty()) {
        return creating ? kAccessDenied : kFileNotFound;
      }
      out.dos_name = dos.back();
      dos.pop_back();
    } else {
      std::optional<std::string> name = dos_name_in_path(last);
      if (!name) {
        return last.empty() && parsed.components.empty() && creating ? kAccessDenied : bad_name;
      }
      out.dos_name = std::move(*name);
    }
    if (DosError error = resolve_directory(drive, std::move(dos), out.parent); error != kNoError) {
      return error;
    }
    return look_up(out.parent.root, out.parent.host_path, out.dos_name, out.listing, out.found);
  }

  // The entry a path names, which must exist: file not found when no visible entry has it.
  DosError resolve_existing(std::string_view text, Entry& out) {
    if (DosError error = resolve_entry(text, false, out); error != kNoError) {
      return error;
    }
    return out.found == nullptr ? kFileNotFound : kNoError;
  }

  DosError query(const Entry& entry, HostAttributes& attributes) {
    if (!fs.query(entry.parent.root, entry.host_path(), attributes)) {
      return dos_error_of(fs.last_errno(), kGeneralFailure);
    }
    return attributes.kind == HostKind::kOther ? kFileNotFound : kNoError;
  }

  DosError read_only_check(const Entry& entry) {
    HostAttributes attributes;
    return read_only_check(entry, attributes);
  }

  DosError read_only_check(const Entry& entry, HostAttributes& attributes) {
    if (DosError error = query(entry, attributes); error != kNoError) {
      return error;
    }
    if (attributes.kind == HostKind::kDirectory) {
      return kAccessDenied;
    }
    return (dos_attributes(attributes) & attribute::kReadOnly) != 0 ? kAccessDenied : kNoError;
  }

  FileHandle add_file(HostHandle host, Access access, const Entry& entry) {
    FileHandle handle = kFirstHandle;
    for (const auto& [used, file] : files) {
      if (used != handle) {
        break;
      }
      ++handle;
    }
    files.emplace(handle, OpenFile{host, access, entry.parent.root, entry.host_path()});
    return handle;
  }

  OpenFile* file_of(FileHandle handle) {
    auto it = files.find(handle);
    return it == files.end() ? nullptr : &it->second;
  }

  // Opens the host file and takes its share locks; on any failure nothing stays open. An
  // existing file whose name another process gave to another file before its locks were held
  // is opened again under that name.
  DosError open_host(const Entry& entry, HostOpenMode mode, Access access, Share share,
                     FileHandle& handle) {
    const std::string path = entry.host_path();
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
      HostHandle host = -1;
      if (!fs.open(entry.parent.root, path, mode, host)) {
        return dos_error_of(fs.last_errno(), kAccessDenied);
      }
      DosError error = take_share_locks(fs, host, access, share);
      bool named = true;
      if (error == kNoError && mode != HostOpenMode::kCreateNew &&
          !fs.still_named(host, entry.parent.root, path, named)) {
        error = dos_error_of(fs.last_errno(), kGeneralFailure);
      }
      if (error == kNoError && named) {
        handle = add_file(host, access, entry);
        return kNoError;
      }
      fs.close(host);
      if (error != kNoError) {
        if (mode == HostOpenMode::kCreateNew) {
          fs.remove(entry.parent.root, path);  // a file made here does not stay
        }
        return error;
      }
    }
    return kSharingViolation;
  }

  // Makes a new file under the entry's upper-case name.
  DosError create_new_file(Entry& entry, FileHandle& handle, Access access, Share share) {
    if (entry.listing->held_by_invisible_entry(entry.dos_name)) {
      return kAccessDenied;
    }
    cache.drop(entry.parent.root, entry.parent.host_path);
    return open_host(entry, HostOpenMode::kCreateNew, access, share, handle);
  }

  // Cuts an existing file to length 0. It is cut only once its share locks are held, so that a
  // file another process denies writing to is left as it was. The file made anew has the
  // attributes of a created file, as DOS gives it, whatever the old one had (a stale hidden
  // temporary file does not pass its bits on).
  DosError cut_existing_file(const Entry& entry, FileHandle& handle, Share share) {
    HostAttributes host;
    if (DosError error = read_only_check(entry, host); error != kNoError) {
      return error;
    }
    if (DosError error =
            open_host(entry, HostOpenMode::kReadWrite, Access::kReadWrite, share, handle);
        error != kNoError) {
      return error;
    }
    const bool attributes_reset =
        !host.has_stored || dos_attributes(host) == attribute::kArchive ||
        fs.store_attributes(entry.parent.root, entry.host_path(),
                            stored_attributes(attribute::kArchive, HostKind::kFile));
    const HostHandle host_handle = files.at(handle).host;
    if (!attributes_reset || !fs.truncate(host_handle, 0)) {
      const DosError error = dos_error_of(fs.last_errno(), kAccessDenied);
      files.erase(handle);
      fs.close(host_handle);
      return error;
    }
    return kNoError;
  }

  // Puts the temporary file `source` (open as `temporary`) in the place of the existing file
  // `target`, keeping what the host stores about the target.
  DosError replace_existing(const Entry& source, const Entry& target, HostHandle temporary,
                            ReplacedAttributes attributes) {
    HostAttributes host;
    if (DosError error = read_only_check(target, host); error != kNoError) {
      return error;
    }
    HostMetadata metadata;
    if (!fs.read_metadata(target.parent.root, target.host_path(), metadata)) {
      return dos_error_of(fs.last_errno(), kAccessDenied);
    }
    const std::uint8_t old_attributes = dos_attributes(host);
    const std::uint8_t new_attributes =
        attributes == ReplacedAttributes::kKeep ? old_attributes : attribute::kArchive;
    const std::optional<std::uint8_t> changed =
        new_attributes == old_attributes ? std::nullopt : std::optional(new_attributes);
    // Another link would go on naming the old file, and a file the process cannot give the
    // old owner or group would not be the same file to its users.
    bool identity_kept = metadata.links == 1;
    if (identity_kept && !fs.apply_metadata(temporary, metadata)) {
      if (!identity_refused(fs.last_errno())) {
        return dos_error_of(fs.last_errno(), kAccessDenied);
      }
      identity_kept = false;
    }
    if (!identity_kept) {
      return rewrite_in_place(source, target, temporary, changed);
    }
    if (changed && !fs.store_attributes(source.parent.root, source.host_path(),
                                        stored_attributes(*changed, HostKind::kFile))) {
      return dos_error_of(fs.last_errno(), kAccessDenied);
    }
    cache.drop(source.parent.root, source.parent.host_path);
    cache.drop(target.parent.root, target.parent.host_path);
    if (!fs.rename(source.parent.root, source.host_path(), target.host_path())) {
      return dos_error_of(fs.last_errno(), kAccessDenied);
    }
    return kNoError;
  }

  static bool identity_refused(int error_number) {
    return error_number == EPERM || error_number == EACCES || error_number == ENOTSUP;
  }

  // Copies the committed temporary file over the target, which keeps its identity. Its room is
  // reserved before its first byte changes, so that only an I/O error or a crash can leave it
  // part old, part new. The temporary file is then removed; should that fail, the target is
  // new all the same.
  DosError rewrite_in_place(const Entry& source, const Entry& target, HostHandle temporary,
                            std::optional<std::uint8_t> changed) {
    std::int64_t length = 0;
    std::int64_t start = 0;
    if (!fs.seek(temporary, 0, HostSeek::kEnd, length) ||
        !fs.seek(temporary, 0, HostSeek::kSet, start)) {
      return dos_error_of(fs.last_errno(), kReadFault);
    }
    HostHandle host = -1;
    if (!fs.open(target.parent.root, target.host_path(), HostOpenMode::kReadWrite, host)) {
      return dos_error_of(fs.last_errno(), kAccessDenied);
    }
    DosError error = kNoError;
    if (!fs.reserve(host, length)) {
      error = dos_error_of(fs.last_errno(), kWriteFault);
    } else {
      error = copy_over(temporary, host, length);
    }
    if (!fs.close(host) && error == kNoError) {
      error = dos_error_of(fs.last_errno(), kWriteFault);
    }
    if (error == kNoError && changed &&
        !fs.store_attributes(target.parent.root, target.host_path(),
                             stored_attributes(*changed, HostKind::kFile))) {
      error = dos_error_of(fs.last_errno(), kAccessDenied);
    }
    if (error == kNoError) {
      cache.drop(source.parent.root, source.parent.host_path);
      fs.remove(source.parent.root, source.host_path());
    }
    return error;
  }

  // The whole of `from` over the start of `to`, which is then cut to `length` and made durable.
  DosError copy_over(HostHandle from, HostHandle to, std::int64_t length) {
    std::vector<char> block(kInPlaceCopyBlock);
    for (;;) {
      const long got = fs.read(from, block.data(), block.size());
      if (got < 0) {
        return dos_error_of(fs.last_errno(), kReadFault);
      }
      if (got == 0) {
        break;
      }
      if (fs.write(to, block.data(), static_cast<std::size_t>(got)) != got) {
        return dos_error_of(fs.last_errno(), kWriteFault);
      }
    }
    if (!fs.truncate(to, length) || !fs.sync(to)) {
      return dos_error_of(fs.last_errno(), kWriteFault);
    }
    return kNoError;
  }

  // Search step: the next entry of the record's directory that matches, into the record;
  // kNoMoreFiles at the end. An entry gone since the listing is passed over; any other failure
  // to query one stops the search with that error (the record stays where it was).
  DosError advance(SearchRecord& record, const Directory& directory,
                   const DirectoryListing& listing) {
    const NameLayout& pattern = record.pattern;
    const bool directories = (record.mask & attribute::kDirectory) != 0;
    while (record.stage < 2) {
      const std::string_view dots = record.stage == 0 ? "." : "..";
      ++record.stage;
      if (directories && pattern_matches(pattern, layout_of_name(dots))) {
        record.name = std::string(dots);
        record.attribute = attribute::kDirectory;
        record.size = 0;
        return kNoError;
      }
    }
    const std::vector<ListedEntry>& entries = listing.entries();
    for (std::size_t i = listing.position_after(record.last_name); i < entries.size(); ++i) {
      const ListedEntry& entry = entries[i];
      if (record.directories_only && entry.kind != HostKind::kDirectory) {
        continue;
      }
      if (!pattern_matches(pattern, layout_of_name(entry.dos_name))) {
        continue;
      }
      HostAttributes host;
      entry_path.assign(directory.host_path);
      append_host_child(entry_path, entry.host_name);
      if (!fs.query_listed(directory.root, entry_path, entry.kind, host)) {
        if (fs.last_errno() == ENOENT) {
          continue;
        }
        return dos_error_of(fs.last_errno(), kGeneralFailure);
      }
      if (host.kind == HostKind::kOther) {
        continue;
      }
      const std::uint8_t attributes = dos_attributes(host);
      if ((attributes & kSearchRestrictedBits & ~record.mask) != 0) {
        continue;
      }
      record.name = entry.dos_name;
      record.attribute = attributes;
      record.size = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(host.size, std::numeric_limits<std::uint32_t>::max()));
      record.last_name = entry.dos_name;
      return kNoError;
    }
    record.last_name = entries.empty() ? record.last_name : entries.back().dos_name;
    return kNoMoreFiles;
  }
};

Dos::Dos(HostFs& fs, const DriveSetup& setup) : state_(std::make_unique<State>(fs)), fs_(fs) {
  for (std::size_t i = 0; i < setup.drives.size(); ++i) {
    const DriveSetup::Drive& given = setup.drives[i];
    State::Drive& drive = state_->drives[i];
    drive.exists = given.exists;
    drive.ready = given.exists && given.ready;
    drive.root = given.root;
  }
  state_->current = setup.current_drive;
  // Directories that do not resolve leave the drive at its root; set_up_host() checks them
  // before it makes a Dos.
  for (std::size_t i = 0; i < setup.drives.size(); ++i) {
    if (state_->drives[i].ready && !setup.drives[i].directory.empty()) {
      state_->enter_directory(static_cast<int>(i), split_dos_directory(setup.drives[i].directory));
    }
  }
}

Dos::~Dos() {
  for (const auto& [handle, file] : state_->files) {
    fs_.close(file.host);
  }
}

bool Dos::fail(DosError error) {
  trace::note_failure();
  last_error_ = error;
  return false;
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
  ++state_->visit;
  return true;
}

bool Dos::change_directory(std::string_view path) {
  const trace::DosCall call(last_error_, "change_directory", path);
  DosPathText parsed;
  int drive = -1;
  std::vector<std::string> dos;
  if (DosError error = state_->begin_path(path, parsed, drive, dos); error != kNoError) {
    return fail(error);
  }
  // A trailing separator is allowed ("SUB\"); a path of nothing but a drive is not a directory.
  if (parsed.components.back().empty()) {
    if (parsed.components.size() == 1 && !parsed.absolute) {
      return fail(kPathNotFound);
    }
    parsed.components.pop_back();
  }
  if (!apply_components(dos, parsed.components)) {
    return fail(kPathNotFound);
  }
  if (DosError error = state_->enter_directory(drive, std::move(dos)); error != kNoError) {
    return fail(error);
  }
  ++state_->visit;
  return true;
}

std::string Dos::full_current_directory() const {
  const State::Drive& drive = state_->drives[static_cast<std::size_t>(state_->current)];
  // const, so that it is still there (not moved from) when the traced call ends
  const std::string result =
      std::string{static_cast<char>('A' + state_->current), ':', '\\'} + joined_dos_path(drive.dos);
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
  path = joined_dos_path(state_->drive_at(drive).dos);
  return true;
}

bool Dos::get_attributes(std::string_view path, std::uint8_t& attributes) {
  const trace::DosCall call(last_error_, "get_attributes", path, trace::out(attributes));
  State::Entry entry;
  if (DosError error = state_->resolve_existing(path, entry); error != kNoError) {
    return fail(error);
  }
  HostAttributes host;
  if (DosError error = state_->query(entry, host); error != kNoError) {
    return fail(error);
  }
  attributes = dos_attributes(host);
  return true;
}

bool Dos::set_attributes(std::string_view path, std::uint8_t attributes) {
  const trace::DosCall call(last_error_, "set_attributes", path, attributes);
  State::Entry entry;
  if (DosError error = state_->resolve_existing(path, entry); error != kNoError) {
    return fail(error);
  }
  if (!fs_.store_attributes(entry.parent.root, entry.host_path(),
                            stored_attributes(attributes, entry.found->kind))) {
    return fail(dos_error_of(fs_.last_errno(), kAccessDenied));
  }
  return true;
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
  std::shared_ptr<const DirectoryListing> listing;
  if (DosError error = state_->listing_for_search(directory, true, listing); error != kNoError) {
    return fail(error);
  }
  SearchRecord fresh;
  fresh.drive = directory.drive;
  fresh.directory = joined_dos_path(directory.dos);
  fresh.pattern = *layout;
  fresh.mask = mask;
  fresh.directories_only = scope == SearchScope::kDirectoriesOnly;
  fresh.stage = directory.dos.empty() ? 2 : 0;
  if (DosError error = state_->advance(fresh, directory, *listing); error != kNoError) {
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
  State::Directory directory;
  std::shared_ptr<const DirectoryListing> listing;
  DosError error =
      state_->resolve_directory(drive, split_dos_directory(record.directory), directory);
  if (error == kNoError) {
    error = state_->listing_for_search(directory, false, listing);
  }
  if (error == kNoError) {
    error = state_->advance(record, directory, *listing);
  }
  if (error != kNoError) {
    return fail(error == kPathNotFound ? kNoMoreFiles : error);
  }
  return true;
}

bool Dos::remove(std::string_view path) {
  const trace::DosCall call(last_error_, "remove", path);
  State::Entry entry;
  if (DosError error = state_->resolve_existing(path, entry); error != kNoError) {
    return fail(error);
  }
  if (DosError error = state_->read_only_check(entry); error != kNoError) {
    return fail(error);
  }
  state_->cache.drop(entry.parent.root, entry.parent.host_path);
  if (!fs_.remove(entry.parent.root, entry.host_path())) {
    return fail(dos_error_of(fs_.last_errno(), kAccessDenied));
  }
  return true;
}

bool Dos::rename(std::string_view from, std::string_view to) {
  const trace::DosCall call(last_error_, "rename", from, to);
  State::Entry source;
  if (DosError error = state_->resolve_existing(from, source); error != kNoError) {
    return fail(error);
  }
  if (source.found->kind != HostKind::kFile) {
    return fail(kAccessDenied);
  }
  State::Entry target;
  if (DosError error = state_->resolve_entry(to, true, target); error != kNoError) {
    return fail(error);
  }
  if (target.parent.drive != source.parent.drive) {
    return fail(kNotSameDevice);
  }
  const std::string source_path = source.host_path();
  const std::string target_path = target.host_path();
  if (target.found != nullptr) {
    if (target_path == source_path) {
      return true;
    }
    if (DosError error = state_->read_only_check(target); error != kNoError) {
      return fail(error);
    }
  } else if (target.listing->held_by_invisible_entry(target.dos_name)) {
    return fail(kAccessDenied);
  }
  state_->cache.drop(source.parent.root, source.parent.host_path);
  state_->cache.drop(target.parent.root, target.parent.host_path);
  if (!fs_.rename(source.parent.root, source_path, target_path)) {
    return fail(dos_error_of(fs_.last_errno(), kAccessDenied));
  }
  return true;
}

bool Dos::replace(std::string_view temporary, FileHandle handle, std::string_view target,
                  ReplacedAttributes attributes) {
  const trace::DosCall call(last_error_, "replace", temporary, handle, target,
                            attributes == ReplacedAttributes::kKeep ? "keep attributes"
                                                                    : "created attributes");
  const State::OpenFile* file = state_->file_of(handle);
  if (file == nullptr) {
    return fail(kInvalidHandle);
  }
  State::Entry source;
  if (DosError error = state_->resolve_existing(temporary, source); error != kNoError) {
    return fail(error);
  }
  State::Entry destination;
  if (DosError error = state_->resolve_entry(target, true, destination); error != kNoError) {
    return fail(error);
  }
  if (destination.found == nullptr) {
    return rename(temporary, target);  // nothing to keep: the new file is as it was made
  }
  if (destination.parent.drive != source.parent.drive) {
    return fail(kNotSameDevice);
  }
  if (source.found->kind != HostKind::kFile || source.host_path() == destination.host_path()) {
    return fail(kAccessDenied);
  }
  if (DosError error = state_->replace_existing(source, destination, file->host, attributes);
      error != kNoError) {
    return fail(error);
  }
  return true;
}

bool Dos::open(std::string_view path, Access access, Share share, FileHandle& handle) {
  const trace::DosCall call(last_error_, "open", path, access, share, trace::out(handle));
  State::Entry entry;
  if (DosError error = state_->resolve_existing(path, entry); error != kNoError) {
    return fail(error);
  }
  if (entry.found->kind != HostKind::kFile) {
    return fail(kAccessDenied);
  }
  if (access != Access::kRead) {
    if (DosError error = state_->read_only_check(entry); error != kNoError) {
      return fail(error);
    }
  }
  const HostOpenMode mode =
      access == Access::kRead ? HostOpenMode::kRead : HostOpenMode::kReadWrite;
  if (DosError error = state_->open_host(entry, mode, access, share, handle); error != kNoError) {
    return fail(error);
  }
  return true;
}

bool Dos::create(std::string_view path, FileHandle& handle, Share share) {
  const trace::DosCall call(last_error_, "create", path, share, trace::out(handle));
  // A listing read earlier in this visit may be out of date: another process may have made or
  // removed the file since. When the host says so, the directory is read again and the other
  // way taken, once.
  for (int attempt = 0;; ++attempt) {
    State::Entry entry;
    if (DosError error = state_->resolve_entry(path, true, entry); error != kNoError) {
      return fail(error);
    }
    const bool listed = entry.found != nullptr;
    const DosError error = listed
                               ? state_->cut_existing_file(entry, handle, share)
                               : state_->create_new_file(entry, handle, Access::kReadWrite, share);
    if (error == kNoError) {
      return true;
    }
    const bool listing_stale = error == (listed ? kFileNotFound : kFileExists);
    if (!listing_stale || attempt > 0) {
      return fail(error);
    }
    state_->cache.drop(entry.parent.root, entry.parent.host_path);
  }
}

bool Dos::create_new(std::string_view path, FileHandle& handle, Access access, Share share) {
  const trace::DosCall call(last_error_, "create_new", path, access, share, trace::out(handle));
  State::Entry entry;
  if (DosError error = state_->resolve_entry(path, true, entry); error != kNoError) {
    return fail(error);
  }
  if (entry.found != nullptr) {
    return fail(kFileExists);
  }
  if (DosError error = state_->create_new_file(entry, handle, access, share); error != kNoError) {
    return fail(error);
  }
  return true;
}

bool Dos::create_temporary(std::string_view directory, std::string& path, FileHandle& handle) {
  const trace::DosCall call(last_error_, "create_temporary", directory, trace::out(path),
                            trace::out(handle));
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string prefix(directory);
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':') {
    prefix += '\\';
  }
  // Made and registered with no signal between.
  const interruption::SignalHold hold;
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    std::uint32_t value = static_cast<std::uint32_t>(state_->temporary_names());
    std::string name = "~RF";
    for (int digit = 0; digit < 5; ++digit) {
      name += kDigits[value & 0xF];
      value >>= 4;
    }
    name += ".TMP";
    if (create_new(prefix + name, handle, Access::kReadWrite, Share::kDenyReadWrite)) {
      if (!mark_temporary(prefix + name, handle)) {
        return false;
      }
      path = prefix + name;
      return true;
    }
    if (last_error_ != kFileExists && last_error_ != kAccessDenied) {
      return false;
    }
  }
  return fail(kAccessDenied);
}

bool Dos::create_replacement(std::string_view path, FileHandle& handle, Share share) {
  const trace::DosCall call(last_error_, "create_replacement", path, share, trace::out(handle));
  const interruption::SignalHold hold;  // made and registered with no signal between
  return create(path, handle, share) && mark_temporary(path, handle);
}

bool Dos::mark_temporary(std::string_view path, FileHandle handle) {
  const State::OpenFile& file = state_->files.at(handle);
  if (fs_.mark_temporary(file.root, file.host_path)) {
    return true;
  }
  const DosError error = dos_error_of(fs_.last_errno(), kGeneralFailure);
  close(handle);
  remove(path);
  return fail(error);
}

bool Dos::read(FileHandle handle, void* buffer, std::size_t count, std::size_t& bytes_read) {
  const trace::DosCall call(last_error_, "read", handle, trace::Bytes{count},
                            trace::out(bytes_read));
  State::OpenFile* file = state_->file_of(handle);
  if (file == nullptr) {
    return fail(kInvalidHandle);
  }
  if (file->access == Access::kWrite) {
    return fail(kAccessDenied);
  }
  auto* bytes = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < count) {
    const long got = fs_.read(file->host, bytes + total, count - total);
    if (got < 0) {
      return fail(dos_error_of(fs_.last_errno(), kReadFault));
    }
    if (got == 0) {
      break;
    }
    total += static_cast<std::size_t>(got);
  }
  bytes_read = total;
  return true;
}

bool Dos::write(FileHandle handle, const void* buffer, std::size_t count) {
  const trace::DosCall call(last_error_, "write", handle, trace::Bytes{count});
  State::OpenFile* file = state_->file_of(handle);
  if (file == nullptr) {
    return fail(kInvalidHandle);
  }
  if (file->access == Access::kRead) {
    return fail(kAccessDenied);
  }
  if (count == 0) {
    return true;
  }
  const long written = fs_.write(file->host, buffer, count);
  if (written < 0 || static_cast<std::size_t>(written) != count) {
    return fail(written < 0 ? dos_error_of(fs_.last_errno(), kWriteFault) : kWriteFault);
  }
  return true;
}

bool Dos::seek(FileHandle handle, std::int64_t offset, SeekOrigin origin, std::int64_t& position) {
  const trace::DosCall call(last_error_, "seek", handle, offset, origin, trace::out(position));
  State::OpenFile* file = state_->file_of(handle);
  if (file == nullptr) {
    return fail(kInvalidHandle);
  }
  const HostSeek host_origin = origin == SeekOrigin::kStart     ? HostSeek::kSet
                               : origin == SeekOrigin::kCurrent ? HostSeek::kCurrent
                                                                : HostSeek::kEnd;
  if (!fs_.seek(file->host, offset, host_origin, position)) {
    return fail(dos_error_of(fs_.last_errno(), kGeneralFailure));
  }
  return true;
}

bool Dos::truncate_here(FileHandle handle) {
  const trace::DosCall call(last_error_, "truncate_here", handle);
  State::OpenFile* file = state_->file_of(handle);
  if (file == nullptr) {
    return fail(kInvalidHandle);
  }
  if (file->access == Access::kRead) {
    return fail(kAccessDenied);
  }
  std::int64_t position = 0;
  if (!fs_.seek(file->host, 0, HostSeek::kCurrent, position) ||
      !fs_.truncate(file->host, position)) {
    return fail(dos_error_of(fs_.last_errno(), kWriteFault));
  }
  return true;
}

bool Dos::commit(FileHandle handle) {
  const trace::DosCall call(last_error_, "commit", handle);
  State::OpenFile* file = state_->file_of(handle);
  if (file == nullptr) {
    return fail(kInvalidHandle);
  }
  if (!fs_.sync(file->host)) {
    return fail(dos_error_of(fs_.last_errno(), kWriteFault));
  }
  return true;
}

bool Dos::close(FileHandle handle) {
  const trace::DosCall call(last_error_, "close", handle);
  State::OpenFile* file = state_->file_of(handle);
  if (file == nullptr) {
    return fail(kInvalidHandle);
  }
  const HostHandle host = file->host;
  state_->files.erase(handle);
  if (!fs_.close(host)) {
    return fail(dos_error_of(fs_.last_errno(), kWriteFault));
  }
  return true;
}

std::size_t Dos::open_handle_count() const {
  return state_->files.size();
}

bool Dos::drive_exists(int drive) const {
  return drive >= 0 && drive < kDriveCount &&
         state_->drives[static_cast<std::size_t>(drive)].exists;
}

std::string Dos::drive_root(int drive) const {
  if (!drive_exists(drive) || !state_->drives[static_cast<std::size_t>(drive)].ready) {
    return "";
  }
  return fs_.root_path(state_->drives[static_cast<std::size_t>(drive)].root);
}

}  // namespace platform
