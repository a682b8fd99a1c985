// Dos (dos.h): files and their handles.
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/dos_state.h"
#include "platform/dos/dos_trace.h"
#include "platform/process/interruption.h"

namespace platform {

bool Dos::open(std::string_view path, Access access, Share share, FileHandle& handle) {
  const trace::DosCall call(last_error_, "open", path, access, share, trace::out(handle));
  return done(state_->open_entry(
      path, false, access, handle, [&](Drive& drive, const State::Entry& entry, DriveFile& file) {
        return drive.open(entry.directory(), entry.name, access, share, file);
      }));
}

bool Dos::create(std::string_view path, FileHandle& handle, Share share) {
  const trace::DosCall call(last_error_, "create", path, share, trace::out(handle));
  return done(state_->open_entry(path, true, Access::kReadWrite, handle,
                                 [&](Drive& drive, const State::Entry& entry, DriveFile& file) {
                                   return drive.create(entry.directory(), entry.name, share, file);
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
                  .replace(source.directory(), source.name, open->file, destination.directory(),
                           destination.name, attributes));
}

bool Dos::create_new(std::string_view path, FileHandle& handle, Access access, Share share) {
  const trace::DosCall call(last_error_, "create_new", path, access, share, trace::out(handle));
  return done(state_->open_entry(
      path, true, access, handle, [&](Drive& drive, const State::Entry& entry, DriveFile& file) {
        return drive.create_new(entry.directory(), entry.name, access, share, file);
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
                           return drive.create_temporary(entry.directory(), name, file);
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

}  // namespace platform
