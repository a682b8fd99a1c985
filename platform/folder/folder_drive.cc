#include "platform/folder/folder_drive.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "platform/dos/drive_policy.h"
#include "platform/folder/attributes.h"
#include "platform/folder/host_error.h"
#include "platform/folder/share_locks.h"
#include "platform/process/trace.h"

namespace platform {

namespace {

// Opens of a name that other processes keep renaming files over; then it counts as shared.
constexpr int kReopenAttempts = 8;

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

// A host whose opens carry share modes refused this one for another open's share mode.
DosError share_conflict(int error_number) {
  trace::note_host_error(error_number, kSharingViolation);
  return kSharingViolation;
}

}  // namespace

std::string FolderDrive::Entry::host_path() const {
  std::string path = parent;
  append_host_child(path, found != nullptr ? found->host_name : dos_name);
  return path;
}

// The entry `name` in a directory, from its cached listing when there is one. A miss in a
// listing of an earlier visit reads the directory again, so that entries others made since are
// found.
DosError FolderDrive::look_up(const std::string& host_path, const std::string& name,
                              std::shared_ptr<const DirectoryListing>& listing,
                              const ListedEntry*& found) {
  ListingCache::Listed listed = cache_.cached(root_, host_path);
  if (listed.listing != nullptr) {
    found = listed.listing->find(name);
    if (found != nullptr || listed.visit == visit_) {
      listing = listed.listing;
      return kNoError;
    }
  }
  if (!cache_.read(fs_, root_, host_path, visit_, listed)) {
    return directory_error(fs_.last_errno());
  }
  listing = listed.listing;
  found = listing->find(name);
  return kNoError;
}

// The listing a search works on: read anew once per visit.
DosError FolderDrive::listing_for_search(const DosDirectory& directory, bool fresh,
                                         std::string& host_path,
                                         std::shared_ptr<const DirectoryListing>& listing) {
  if (DosError error = resolve_directory(directory, host_path); error != kNoError) {
    return error;
  }
  ListingCache::Listed listed = cache_.cached(root_, host_path);
  if (listed.listing == nullptr || (fresh && listed.visit != visit_)) {
    if (!cache_.read(fs_, root_, host_path, visit_, listed)) {
      return directory_error(fs_.last_errno());
    }
  }
  listing = listed.listing;
  return kNoError;
}

// The part a directory shares with the current directory is taken from there, so paths near
// the current directory cost no look-ups above it.
DosError FolderDrive::resolve_directory(const DosDirectory& directory, std::string& host_path) {
  std::size_t common = 0;
  while (common < directory.size() && common < current_.size() &&
         directory[common] == current_[common]) {
    ++common;
  }
  host_path = common == current_.size() ? current_host_ : leading_host_names(current_host_, common);
  for (std::size_t i = common; i < directory.size(); ++i) {
    std::shared_ptr<const DirectoryListing> listing;
    const ListedEntry* found = nullptr;
    if (DosError error = look_up(host_path, directory[i], listing, found); error != kNoError) {
      return error;
    }
    if (found == nullptr || found->kind != HostKind::kDirectory) {
      return kPathNotFound;
    }
    append_host_child(host_path, found->host_name);
  }
  return kNoError;
}

DosError FolderDrive::resolve_entry(const DosDirectory& directory, const std::string& name,
                                    Entry& out) {
  if (DosError error = resolve_directory(directory, out.parent); error != kNoError) {
    return error;
  }
  out.dos_name = name;
  return look_up(out.parent, name, out.listing, out.found);
}

DosError FolderDrive::resolve_existing(const DosDirectory& directory, const std::string& name,
                                       Entry& out) {
  if (DosError error = resolve_entry(directory, name, out); error != kNoError) {
    return error;
  }
  return out.found == nullptr ? kFileNotFound : kNoError;
}

DosError FolderDrive::query(const Entry& entry, HostAttributes& attributes) {
  if (!fs_.query(root_, entry.host_path(), attributes)) {
    return dos_error_of(fs_.last_errno(), kGeneralFailure);
  }
  return attributes.kind == HostKind::kOther ? kFileNotFound : kNoError;
}

DosError FolderDrive::read_only_check(const Entry& entry) {
  HostAttributes attributes;
  return read_only_check(entry, attributes);
}

DosError FolderDrive::read_only_check(const Entry& entry, HostAttributes& attributes) {
  if (DosError error = query(entry, attributes); error != kNoError) {
    return error;
  }
  return drive_policy::writable_entry(dos_attributes(attributes));
}

// Opens the host file and takes its share locks; on any failure nothing stays open. An
// existing file whose name another process gave to another file before its locks were held is
// opened again under that name.
DosError FolderDrive::open_host(const Entry& entry, HostOpenMode mode, Access access, Share share,
                                DriveFile& file) {
  const std::string path = entry.host_path();
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    HostHandle host = -1;
    if (!fs_.open_shared(root_, path, mode, access, share, host)) {
      return fs_.last_errno() == EBUSY ? share_conflict(fs_.last_errno())
                                       : dos_error_of(fs_.last_errno(), kAccessDenied);
    }
    DosError error = take_share_locks(fs_, host, access, share);
    bool named = true;
    if (error == kNoError && mode != HostOpenMode::kCreateNew &&
        !fs_.still_named(host, root_, path, named)) {
      error = dos_error_of(fs_.last_errno(), kGeneralFailure);
    }
    if (error == kNoError && named) {
      open_paths_[host] = path;
      file = host;
      return kNoError;
    }
    fs_.close(host);
    if (error != kNoError) {
      if (mode == HostOpenMode::kCreateNew) {
        fs_.remove(root_, path);  // a file made here does not stay
      }
      return error;
    }
  }
  return kSharingViolation;
}

// Makes a new file under the entry's upper-case name.
DosError FolderDrive::create_new_file(const Entry& entry, Access access, Share share,
                                      DriveFile& file) {
  if (entry.listing->held_by_invisible_entry(entry.dos_name)) {
    return kAccessDenied;
  }
  cache_.drop(root_, entry.parent);
  return open_host(entry, HostOpenMode::kCreateNew, access, share, file);
}

// Cuts an existing file to length 0. It is cut only once its share locks are held, so that a
// file another process denies writing to is left as it was. The file made anew has the
// attributes of a created file, as DOS gives it, whatever the old one had (a stale hidden
// temporary file does not pass its bits on).
DosError FolderDrive::cut_existing_file(const Entry& entry, Share share, DriveFile& file) {
  HostAttributes host;
  if (DosError error = read_only_check(entry, host); error != kNoError) {
    return error;
  }
  if (DosError error = open_host(entry, HostOpenMode::kReadWrite, Access::kReadWrite, share, file);
      error != kNoError) {
    return error;
  }
  const bool attributes_reset =
      !host.has_stored || dos_attributes(host) == attribute::kArchive ||
      fs_.store_attributes(root_, entry.host_path(),
                           stored_attributes(attribute::kArchive, HostKind::kFile));
  if (!attributes_reset || !fs_.truncate(file, 0)) {
    const DosError error = dos_error_of(fs_.last_errno(), kAccessDenied);
    close(file);
    return error;
  }
  return kNoError;
}

DosError FolderDrive::find_directory(const DosDirectory& directory) {
  std::string host_path;
  return resolve_directory(directory, host_path);
}

DosError FolderDrive::enter_directory(const DosDirectory& directory) {
  std::string host_path;
  if (DosError error = resolve_directory(directory, host_path); error != kNoError) {
    return error;
  }
  current_ = directory;
  current_host_ = std::move(host_path);
  return kNoError;
}

// An entry gone since the listing is passed over; any other failure to query one stops the
// search with that error.
DosError FolderDrive::begin_search(const DosDirectory& directory) {
  std::string host_path;
  std::shared_ptr<const DirectoryListing> listing;
  return listing_for_search(directory, true, host_path, listing);
}

DosError FolderDrive::next_entry(const DosDirectory& directory, const SearchFilter& filter,
                                 SearchCursor& cursor, FoundEntry& out) {
  std::string host_path;
  std::shared_ptr<const DirectoryListing> listing;
  if (DosError error = listing_for_search(directory, false, host_path, listing);
      error != kNoError) {
    return error;
  }
  const std::vector<ListedEntry>& entries = listing->entries();
  for (std::size_t i = listing->position_after(cursor.name); i < entries.size(); ++i) {
    const ListedEntry& entry = entries[i];
    if (!filter.wants_name(entry.dos_name, entry.kind == HostKind::kDirectory)) {
      continue;
    }
    HostAttributes host;
    entry_path_.assign(host_path);
    append_host_child(entry_path_, entry.host_name);
    if (!fs_.query_listed(root_, entry_path_, entry.kind, host)) {
      if (fs_.last_errno() == ENOENT) {
        continue;
      }
      return dos_error_of(fs_.last_errno(), kGeneralFailure);
    }
    if (host.kind == HostKind::kOther) {
      continue;
    }
    const std::uint8_t attributes = dos_attributes(host);
    if (!filter.wants_attributes(attributes)) {
      continue;
    }
    out.name = entry.dos_name;
    out.attribute = attributes;
    out.size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(host.size, std::numeric_limits<std::uint32_t>::max()));
    cursor.name = entry.dos_name;
    return kNoError;
  }
  if (!entries.empty()) {
    cursor.name = entries.back().dos_name;
  }
  return kNoMoreFiles;
}

DosError FolderDrive::get_attributes(const DosDirectory& directory, const std::string& name,
                                     std::uint8_t& attributes) {
  Entry entry;
  if (DosError error = resolve_existing(directory, name, entry); error != kNoError) {
    return error;
  }
  HostAttributes host;
  if (DosError error = query(entry, host); error != kNoError) {
    return error;
  }
  attributes = dos_attributes(host);
  return kNoError;
}

DosError FolderDrive::set_attributes(const DosDirectory& directory, const std::string& name,
                                     std::uint8_t attributes) {
  Entry entry;
  if (DosError error = resolve_existing(directory, name, entry); error != kNoError) {
    return error;
  }
  if (!fs_.store_attributes(root_, entry.host_path(),
                            stored_attributes(attributes, entry.found->kind))) {
    return dos_error_of(fs_.last_errno(), kAccessDenied);
  }
  return kNoError;
}

DosError FolderDrive::remove(const DosDirectory& directory, const std::string& name) {
  Entry entry;
  if (DosError error = resolve_existing(directory, name, entry); error != kNoError) {
    return error;
  }
  if (DosError error = read_only_check(entry); error != kNoError) {
    return error;
  }
  cache_.drop(root_, entry.parent);
  if (!fs_.remove(root_, entry.host_path())) {
    return dos_error_of(fs_.last_errno(), kAccessDenied);
  }
  return kNoError;
}

DosError FolderDrive::rename(const DosDirectory& from_directory, const std::string& from_name,
                             const DosDirectory& to_directory, const std::string& to_name) {
  Entry source;
  if (DosError error = resolve_existing(from_directory, from_name, source); error != kNoError) {
    return error;
  }
  if (source.found->kind != HostKind::kFile) {
    return kAccessDenied;
  }
  Entry target;
  if (DosError error = resolve_entry(to_directory, to_name, target); error != kNoError) {
    return error;
  }
  const std::string source_path = source.host_path();
  const std::string target_path = target.host_path();
  if (target.found != nullptr) {
    if (target_path == source_path) {
      return kNoError;
    }
    if (DosError error = read_only_check(target); error != kNoError) {
      return error;
    }
  } else if (target.listing->held_by_invisible_entry(target.dos_name)) {
    return kAccessDenied;
  }
  cache_.drop(root_, source.parent);
  cache_.drop(root_, target.parent);
  if (!fs_.rename(root_, source_path, target_path)) {
    return dos_error_of(fs_.last_errno(), kAccessDenied);
  }
  return kNoError;
}

DosError FolderDrive::open(const DosDirectory& directory, const std::string& name, Access access,
                           Share share, DriveFile& file) {
  Entry entry;
  if (DosError error = resolve_existing(directory, name, entry); error != kNoError) {
    return error;
  }
  if (entry.found->kind != HostKind::kFile) {
    return kAccessDenied;
  }
  if (access != Access::kRead) {
    if (DosError error = read_only_check(entry); error != kNoError) {
      return error;
    }
  }
  const HostOpenMode mode =
      access == Access::kRead ? HostOpenMode::kRead : HostOpenMode::kReadWrite;
  return open_host(entry, mode, access, share, file);
}

// A listing read earlier in this visit may be out of date: another process may have made or
// removed the file since. When the host says so, the directory is read again and the other way
// taken, once.
DosError FolderDrive::create(const DosDirectory& directory, const std::string& name, Share share,
                             DriveFile& file) {
  for (int attempt = 0;; ++attempt) {
    Entry entry;
    if (DosError error = resolve_entry(directory, name, entry); error != kNoError) {
      return error;
    }
    const bool listed = entry.found != nullptr;
    const DosError error = listed ? cut_existing_file(entry, share, file)
                                  : create_new_file(entry, Access::kReadWrite, share, file);
    if (error == kNoError) {
      return kNoError;
    }
    const bool listing_stale = error == (listed ? kFileNotFound : kFileExists);
    if (!listing_stale || attempt > 0) {
      return error;
    }
    cache_.drop(root_, entry.parent);
  }
}

DosError FolderDrive::create_new(const DosDirectory& directory, const std::string& name,
                                 Access access, Share share, DriveFile& file) {
  Entry entry;
  if (DosError error = resolve_entry(directory, name, entry); error != kNoError) {
    return error;
  }
  if (entry.found != nullptr) {
    return kFileExists;
  }
  return create_new_file(entry, access, share, file);
}

DosError FolderDrive::create_temporary(const DosDirectory& directory, std::string& name,
                                       DriveFile& file) {
  bool swept = false;
  return drive_policy::make_under_temporary_name(temporary_names_, [&](const std::string& next) {
    Entry entry;
    if (DosError error = resolve_entry(directory, next, entry); error != kNoError) {
      return error;
    }
    if (!swept) {
      remove_leftovers(entry);
      swept = true;
    }
    if (entry.found != nullptr || entry.listing->held_by_invisible_entry(entry.dos_name)) {
      return kFileExists;
    }
    if (DosError error = create_new_file(entry, Access::kReadWrite, Share::kDenyReadWrite, file);
        error != kNoError) {
      return error;
    }
    if (DosError marked = mark_temporary(file); marked != kNoError) {
      close(file);
      fs_.remove(root_, entry.host_path());
      return marked;
    }
    // Only held files carry the mark; a host that cannot store it leaves the file unmarked.
    fs_.store_attributes(root_, entry.host_path(), kTemporaryAttributes);
    name = entry.dos_name;
    return kNoError;
  });
}

}  // namespace platform
