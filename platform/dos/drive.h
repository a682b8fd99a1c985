// One drive letter's file system, as the drive model (Dos) uses it. Dos does what is DOS and
// common to every drive: it parses paths, applies "." and "..", keeps the 63-character limit,
// the current drive and directories, the handle table, and decides by pattern and attribute
// mask which entries a search returns. A Drive does the rest, in its own terms.
//
// Error rule: every operation returns a DosError (dos_error.h), kNoError on success, else why
// it failed; the drive keeps no error for a caller to read afterwards. On a failure the
// out-values (`attributes`, `out`, `file`, `name`, `bytes_read`, `position`) are undefined,
// except where an operation says otherwise (next_entry's cursor, replace's temporary). No
// operation throws.
//
// Directories are given by their DOS names from the root (upper case, each a valid DOS name, the
// whole within the 63-character limit); names of entries likewise. The root is no entry: Dos
// never asks for it by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_name.h"
#include "platform/dos/dos_types.h"
#include "platform/dos/search_filter.h"
#include "platform/dos/search_record.h"

namespace platform {

// A directory by its DOS names from the root; {} is the root.
using DosDirectory = std::vector<std::string>;

// A drive's own number for a file it has open.
using DriveFile = int;

// An entry a search step found.
struct FoundEntry {
  std::string name;  // DOS name
  std::uint8_t attribute = 0;
  std::uint32_t size = 0;
};

class Drive {
 public:
  virtual ~Drive() = default;

  // The process changed its current drive or a current directory: what the drive has kept of
  // its directories may be read again.
  virtual void begin_visit() {}
  // The host file or directory that holds the drive, for diagnostics.
  virtual std::string host_root() const = 0;
  // Whether a subdirectory's search returns "." and ".." as entries of its own; when not, Dos
  // returns them first.
  virtual bool lists_dot_entries() const = 0;

  // Whether `directory` exists (kPathNotFound when it or a directory above it does not).
  virtual DosError find_directory(const DosDirectory& directory) = 0;
  // `directory` becomes the drive's current directory; the drive may keep it to resolve paths
  // near it cheaply.
  virtual DosError enter_directory(const DosDirectory& directory) = 0;
  // The drive's own record of its current directory (what enter_directory last made current),
  // when it keeps one: calls about entries of that directory are then given this very record,
  // so that the drive knows the directory by its address alone. nullptr when it keeps none.
  virtual const DosDirectory* current_directory() const { return nullptr; }

  // A search of `directory` begins: the drive reads the directory as it is now, not as it was
  // at an earlier visit. kPathNotFound when it does not exist.
  virtual DosError begin_search(const DosDirectory& directory) = 0;
  // The next entry after `cursor` in the drive's own order that `filter` wants, into `out`, with
  // the cursor moved past it; kNoMoreFiles after the last (the cursor then stands at the end).
  // On any other failure the cursor stays where it was.
  virtual DosError next_entry(const DosDirectory& directory, const SearchFilter& filter,
                              SearchCursor& cursor, FoundEntry& out) = 0;

  virtual DosError get_attributes(const DosDirectory& directory, const std::string& name,
                                  std::uint8_t& attributes) = 0;
  // As get_attributes, for a DOS name whose 8 + 3 layout the caller made as it checked the name:
  // a drive that keeps names in that layout finds the entry without laying the name out again.
  virtual DosError get_attributes_laid_out(const DosDirectory& directory, const std::string& name,
                                           const NameLayout& layout, std::uint8_t& attributes) {
    static_cast<void>(layout);
    return get_attributes(directory, name, attributes);
  }
  virtual DosError set_attributes(const DosDirectory& directory, const std::string& name,
                                  std::uint8_t attributes) = 0;
  virtual DosError remove(const DosDirectory& directory, const std::string& name) = 0;
  // Replaces an existing `to` (not a read-only one).
  virtual DosError rename(const DosDirectory& from_directory, const std::string& from_name,
                          const DosDirectory& to_directory, const std::string& to_name) = 0;
  // Puts the file `temporary_name`, open as `temporary` with its content committed, in the
  // place of the existing file `target_name` (not a read-only one), which keeps what the drive
  // keeps of a file's identity, with the DOS attributes `attributes` says. On a failure the
  // temporary file stays; `temporary` stays open either way.
  virtual DosError replace(const DosDirectory& temporary_directory,
                           const std::string& temporary_name, DriveFile temporary,
                           const DosDirectory& target_directory, const std::string& target_name,
                           ReplacedAttributes attributes) = 0;

  // An existing file; share modes are honoured (kSharingViolation). Once its share claims are
  // held, the file is still the one the name gives (another process may have put another file
  // under that name in between); otherwise the open is made again.
  virtual DosError open(const DosDirectory& directory, const std::string& name, Access access,
                        Share share, DriveFile& file) = 0;
  // Cuts an existing file to length 0 or makes a new one; open for reading and writing, with
  // `share`.
  virtual DosError create(const DosDirectory& directory, const std::string& name, Share share,
                          DriveFile& file) = 0;
  // Makes a new file; kFileExists when the name is taken.
  virtual DosError create_new(const DosDirectory& directory, const std::string& name, Access access,
                              Share share, DriveFile& file) = 0;
  // Makes a new file under a name of the drive's choosing (temporary_name.h), into `name`,
  // open for reading and writing and denying others both, marked as a temporary.
  virtual DosError create_temporary(const DosDirectory& directory, std::string& name,
                                    DriveFile& file) = 0;
  // The file just made and open as `file` is a temporary: should the run be interrupted before
  // it is renamed or removed, it is removed (interruption.h).
  virtual DosError mark_temporary(DriveFile file) = 0;
  // Whether the drive removes its temporaries itself when the run is interrupted, because a
  // signal handler cannot (a temporary in a disk image is an entry only the volume's own code
  // may change); the run then ends at a safe point (interruption.h), after
  // end_interrupted_run().
  virtual bool removes_temporaries_itself() const { return false; }
  // The run is interrupted: every temporary not yet renamed or removed is removed, every open
  // file closed, and the medium left as a finished run leaves it.
  virtual void end_interrupted_run() {}
  // The run ends (its program returned or called exit): the medium is left as a finished run
  // leaves it. A drive may put off settling its medium until here.
  virtual void end_run() {}

  // Bytes read, fewer than `count` only at the end of the file.
  virtual DosError read(DriveFile file, void* buffer, std::size_t count,
                        std::size_t& bytes_read) = 0;
  // All `count` bytes or a failure.
  virtual DosError write(DriveFile file, const void* buffer, std::size_t count) = 0;
  virtual DosError seek(DriveFile file, std::int64_t offset, SeekOrigin origin,
                        std::int64_t& position) = 0;
  // Cuts the file at its current position.
  virtual DosError truncate_here(DriveFile file) = 0;
  // Makes everything written so far durable.
  virtual DosError commit(DriveFile file) = 0;
  // The file is closed even when this fails.
  virtual DosError close(DriveFile file) = 0;
};

}  // namespace platform
