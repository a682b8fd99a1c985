// A drive whose root is a host directory, reached through HostFs. It shows the host folder as
// DOS sees it:
// - Entries are the visible host entries (directory_listing.h): regular files and directories
//   whose upper-cased name is a DOS name, one per DOS name by the case tie rule. Everything
//   else is invisible: never listed, found, opened, removed or entered; a name it holds cannot
//   be created (access denied).
// - A search returns entries in ascending byte order of their DOS names and resumes after the
//   last name returned; "." and ".." are not entries (Dos makes them up).
// - Listings are cached (listing_cache.h): a directory is read once per visit (a change of
//   directory starts a new visit). Changes made by this drive are seen at once; an entry
//   another process made is found when a look-up misses in a listing of an earlier visit, or at
//   the next search there after a change of directory.
// - Attributes come from the host's stored value and the owner write bit (attributes.h);
//   set_attributes stores read-only, hidden, system and archive and never changes host
//   permissions, so a file without the owner write bit stays read-only. Read-only is enforced
//   here, also for root.
// - Opening or removing a directory, renaming a directory: access denied. Renaming onto an
//   existing file replaces it (not a read-only one) and the file keeps that host name. Files
//   made here get upper-case host names.
// - create on an existing file gives it the archive bit alone, as a created file has, and cuts
//   it only once its share locks are held; a conflicting share fails with 32 and the file
//   stays whole. When the host contradicts the listing (another process made or removed the
//   file since it was read), create reads the directory again and goes by the host.
// - Share modes are host locks (share_locks.h), so they hold among processes.
// - Failed reads report read fault (30), failed writes, commits and closes write fault (29),
//   unless the host's error has a closer DOS code (host_error.h). A host that fails while a
//   directory is listed or an entry queried gives general failure (31), never file or path not
//   found; an entry that vanished between listing and query is passed over by a search.
// - A temporary name taken by a visible or invisible entry is passed over without a host call;
//   a host that refuses the new file ends the attempt at once. A temporary is stored hidden and
//   system while it is one; the first temporary made in a directory removes that directory's
//   leftovers of killed runs first (folder_leftovers.cc).
// - An open takes its share locks and then makes sure that the path still names the file it
//   opened: should another process have renamed a file over that name in between, the open is
//   made again, so that a file is never held, read or cut after it lost its name.
// - A file replaced keeps what the host stores about it: owner, group, mode and every extended
//   attribute byte for byte, user.DOSATTRIB included unless its DOS attributes change. Where
//   the host cannot give the new file that identity (the old one has several hard links, or an
//   owner or group this process may not give a file), the new content is written over the old
//   file instead, with its room reserved first (folder_replace.cc).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/dos/drive.h"
#include "platform/dos/temporary_name.h"
#include "platform/folder/directory_listing.h"
#include "platform/folder/host_fs.h"
#include "platform/folder/listing_cache.h"

namespace platform {

class FolderDrive : public Drive {
 public:
  // `root` is what `fs.open_root` gave; `fs` must outlive the drive.
  FolderDrive(HostFs& fs, int root) : fs_(fs), root_(root) {}

  void begin_visit() override { ++visit_; }
  std::string host_root() const override { return fs_.root_path(root_); }
  bool lists_dot_entries() const override { return false; }
  DosError find_directory(const DosDirectory& directory) override;
  DosError enter_directory(const DosDirectory& directory) override;
  DosError begin_search(const DosDirectory& directory) override;
  DosError next_entry(const DosDirectory& directory, const SearchFilter& filter,
                      SearchCursor& cursor, FoundEntry& out) override;
  DosError get_attributes(const DosDirectory& directory, const std::string& name,
                          std::uint8_t& attributes) override;
  DosError set_attributes(const DosDirectory& directory, const std::string& name,
                          std::uint8_t attributes) override;
  DosError remove(const DosDirectory& directory, const std::string& name) override;
  DosError rename(const DosDirectory& from_directory, const std::string& from_name,
                  const DosDirectory& to_directory, const std::string& to_name) override;
  DosError open(const DosDirectory& directory, const std::string& name, Access access, Share share,
                DriveFile& file) override;
  DosError create(const DosDirectory& directory, const std::string& name, Share share,
                  DriveFile& file) override;
  DosError create_new(const DosDirectory& directory, const std::string& name, Access access,
                      Share share, DriveFile& file) override;
  DosError create_temporary(const DosDirectory& directory, std::string& name,
                            DriveFile& file) override;
  DosError mark_temporary(DriveFile file) override;
  DosError replace(const DosDirectory& temporary_directory, const std::string& temporary_name,
                   DriveFile temporary, const DosDirectory& target_directory,
                   const std::string& target_name, ReplacedAttributes attributes) override;
  DosError read(DriveFile file, void* buffer, std::size_t count, std::size_t& bytes_read) override;
  DosError write(DriveFile file, const void* buffer, std::size_t count) override;
  DosError seek(DriveFile file, std::int64_t offset, SeekOrigin origin,
                std::int64_t& position) override;
  DosError truncate_here(DriveFile file) override;
  DosError commit(DriveFile file) override;
  DosError close(DriveFile file) override;

 private:
  // A name in a resolved directory; `found` is null when no visible entry has it.
  struct Entry {
    std::string parent;  // host path of the directory
    std::string dos_name;
    std::shared_ptr<const DirectoryListing> listing;
    const ListedEntry* found = nullptr;
    std::string host_path() const;
  };

  DosError look_up(const std::string& host_path, const std::string& name,
                   std::shared_ptr<const DirectoryListing>& listing, const ListedEntry*& found);
  DosError listing_for_search(const DosDirectory& directory, bool fresh, std::string& host_path,
                              std::shared_ptr<const DirectoryListing>& listing);
  DosError resolve_directory(const DosDirectory& directory, std::string& host_path);
  DosError resolve_entry(const DosDirectory& directory, const std::string& name, Entry& out);
  DosError resolve_existing(const DosDirectory& directory, const std::string& name, Entry& out);
  DosError query(const Entry& entry, HostAttributes& attributes);
  DosError read_only_check(const Entry& entry, HostAttributes& attributes);
  DosError read_only_check(const Entry& entry);
  DosError open_host(const Entry& entry, HostOpenMode mode, Access access, Share share,
                     DriveFile& file);
  DosError create_new_file(const Entry& entry, Access access, Share share, DriveFile& file);
  DosError cut_existing_file(const Entry& entry, Share share, DriveFile& file);
  // folder_replace.cc
  DosError replace_existing(const Entry& source, const Entry& target, HostHandle temporary,
                            ReplacedAttributes attributes);
  DosError rewrite_in_place(const Entry& source, const Entry& target, HostHandle temporary,
                            std::optional<std::uint8_t> changed);
  DosError copy_over(HostHandle from, HostHandle to, std::int64_t length);
  DosError drop_temporary_mark(const Entry& temporary);
  // folder_leftovers.cc
  void remove_leftovers(const Entry& in_directory);
  bool remove_if_leftover(const Entry& candidate);

  HostFs& fs_;
  int root_;
  ListingCache cache_;
  // Counts the visits; a listing read since the last change of directory is of this visit.
  std::uint64_t visit_ = 1;
  DosDirectory current_;      // the current directory's DOS names
  std::string current_host_;  // the same directories' host names joined by '/'
  TemporaryNames temporary_names_;
  std::string entry_path_;  // kept, so that a search step builds no string of its own
  std::map<DriveFile, std::string> open_paths_;  // host path of each open file
  std::set<std::string> swept_directories_;      // host paths cleared of leftovers
};

}  // namespace platform
