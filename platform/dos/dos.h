// The DOS services the programs are written against, over the drives of drive.h (see README for
// how drives are set up). One Dos object is one process's view: its drives, its current drive
// and per-drive current directories, its open file handles.
//
// Errors follow dos_error.h: false (or a failed value) and last_error() says why.
//
// Choices of this layer where DOS leaves room (what each kind of drive does is in its own
// header, e.g. folder_drive.h):
// - Errors of names: a malformed path or a directory component that is not a DOS name, missing
//   or not a directory: path not found (3). A last component that is not a DOS name: file not
//   found (2) when looking up, path not found (3) when creating. The root is no entry: file
//   not found, or access denied when opening, creating or renaming onto it.
// - A trailing separator is allowed in change_directory ("SUB\"); "" and "C:" are not
//   directories there. A search pattern too long for its 8 + 3 fields, or with characters DOS
//   does not allow, matches nothing (2). "." and ".." as the pattern match those entries.
// - Renaming across drives: not same device (17).
// - A not-ready drive cannot be made current (21). Handles start at 5, the lowest free number.
// - An open takes its share locks and then makes sure that the file is still the one its name
//   gives (drive.h); a file is never held, read or cut after it lost its name.
// - A file replaced (replace()) keeps what its drive keeps of it (folder_drive.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_types.h"
#include "platform/dos/drive_setup.h"
#include "platform/dos/search_record.h"

namespace platform {

class Dos {
 public:
  // Use set_up_host() (host_setup.h) to make one from the environment; tests may build a
  // DriveSetup by hand. Current directories that do not resolve leave their drive at its root.
  explicit Dos(DriveSetup setup);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  DosError last_error() const { return last_error_; }

  // Current drive and directories. Drive numbers: 0 = A for current_drive(); 1 = A for
  // current_directory_of(), as DOS numbers them there.
  int current_drive() const;
  bool set_current_drive(int drive);
  bool change_directory(std::string_view path);
  // "C:\" or "C:\WORK\SUB".
  std::string full_current_directory() const;
  // "TOOLS" or "" at the root; fails for a number outside 1..26 or a drive that is not there.
  bool current_directory_of(int drive_number, std::string& path);

  // Entries.
  bool get_attributes(std::string_view path, std::uint8_t& attributes);
  bool set_attributes(std::string_view path, std::uint8_t attributes);
  bool find_first(std::string_view pattern, std::uint8_t mask, SearchRecord& record,
                  SearchScope scope = SearchScope::kAllEntries);
  bool find_next(SearchRecord& record);
  bool remove(std::string_view path);
  // Replaces an existing `to` (not a read-only one), which keeps its host name.
  bool rename(std::string_view from, std::string_view to);
  // Puts the file `temporary`, open as `handle` with its content committed, in the place of
  // `target` (not a read-only one), which keeps its host name and what the host stores about
  // it, with the DOS attributes `attributes` says. Normally the temporary file is renamed over
  // the target, so that the target is its old or its new self whatever happens. Where the
  // host cannot give the temporary file the target's identity, the content is copied over the
  // target in place, after its room is reserved (a full disk leaves it whole), and the
  // temporary file is removed; only an I/O error or a crash halfway can then leave the target
  // part old, part new. On a failure the temporary file stays. `handle` stays open either way:
  // its sharing keeps others out of the new file until it is closed.
  bool replace(std::string_view temporary, FileHandle handle, std::string_view target,
               ReplacedAttributes attributes);

  // Binary files.
  bool open(std::string_view path, Access access, Share share, FileHandle& handle);
  // Cuts an existing file to length 0 or makes a new one with the archive bit, open for
  // reading and writing with `share`.
  bool create(std::string_view path, FileHandle& handle, Share share = Share::kCompatibility);
  // Makes a new file (archive bit), open with `access` and `share`; fails with kFileExists
  // when the name is taken.
  bool create_new(std::string_view path, FileHandle& handle, Access access = Access::kReadWrite,
                  Share share = Share::kCompatibility);
  // Makes a new file with a name of the layer's choosing in `directory` ("" for the current
  // directory), open for reading and writing and denying others both; `path` receives the
  // directory and the name as one DOS path. Until it is renamed or removed, an interrupted run
  // removes it (interruption.h).
  bool create_temporary(std::string_view directory, std::string& path, FileHandle& handle);
  // create() of a temporary file with a name of the caller's choosing, which is to be renamed
  // over another file: until it is renamed or removed, an interrupted run removes it.
  bool create_replacement(std::string_view path, FileHandle& handle,
                          Share share = Share::kCompatibility);
  // Bytes read, fewer than `count` only at the end of the file.
  bool read(FileHandle handle, void* buffer, std::size_t count, std::size_t& bytes_read);
  // Writes all `count` bytes or fails; a short write is a failure.
  bool write(FileHandle handle, const void* buffer, std::size_t count);
  bool seek(FileHandle handle, std::int64_t offset, SeekOrigin origin, std::int64_t& position);
  // Cuts the file at its current position.
  bool truncate_here(FileHandle handle);
  // Makes everything written so far durable (flush and fsync).
  bool commit(FileHandle handle);
  // Flushes and releases the handle; the handle is released even when this fails.
  bool close(FileHandle handle);
  // Number of handles open, for leak checks.
  std::size_t open_handle_count() const;
  // For diagnostics: whether drive `drive` (0 = A) exists and is ready, and the host directory
  // of a ready one's root.
  bool drive_exists(int drive) const;
  std::string drive_root(int drive) const;

  // Interrupted runs (interruption.h): whether a drive removes its temporaries itself, so that
  // a signal must wait for a safe point; and, at that point, each drive's end of the run.
  bool has_drive_removing_its_temporaries() const;
  void end_interrupted_run();
  // Every drive's end_run(): called once when the program ends, by return or by exit.
  void end_run();

 private:
  struct State;
  bool fail(DosError error);
  // True for kNoError, else fail(error).
  bool done(DosError error);
  std::unique_ptr<State> state_;
  DosError last_error_ = kNoError;
};

}  // namespace platform
