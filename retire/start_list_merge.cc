#include "retire/start_list_merge.h"

#include <string>

#include "retire/action_start.h"
#include "retire/object_entry.h"
#include "retire/start_list_record.h"
#include "retire/title_compare.h"

namespace retire {

namespace {

constexpr std::string_view kObjectListName = "VXOLIST.LOD";
constexpr int kMergeFailedExitCode = 1;

enum class ReadResult { kRecord, kEnd, kFailed };

// One merge: its three open files, its two record buffers and one raw object entry.
class StartListMerge {
 public:
  explicit StartListMerge(RunState& state) : state_(state), dos_(state.dos) {}
  ~StartListMerge() {
    close_inputs();
    close_temporary();
  }
  StartListMerge(const StartListMerge&) = delete;
  StartListMerge& operator=(const StartListMerge&) = delete;

  bool run();

 private:
  bool open_files();
  bool create_temporary();
  bool hold_start_list();
  bool merge_records();
  bool drain_start_list();
  bool drain_object_list();
  bool emit(const StartRecord& record);
  ReadResult read_next_start_record();
  ReadResult read_next_object_entry();
  bool read_whole(platform::FileHandle handle, std::uint8_t* buffer, std::size_t size,
                  ReadResult& result);
  bool replace_start_list();
  void close_inputs();
  void close_temporary();

  RunState& state_;
  platform::Dos& dos_;
  platform::FileHandle temporary_ = -1;
  platform::FileHandle start_list_ = -1;
  platform::FileHandle object_list_ = -1;
  StartRecord start_record_;
  StartRecord object_record_;
  ObjectEntry object_entry_;
};

bool StartListMerge::run() {
  state_.last_written.clear();
  if (!open_files()) {
    return false;
  }
  if (!merge_records()) {
    return false;
  }
  return replace_start_list();
}

bool StartListMerge::open_files() {
  if (!create_temporary()) {
    return false;
  }
  if (!dos_.write(temporary_, kStartListHeader.data(), kStartListHeader.size())) {
    return false;
  }
  if (!hold_start_list()) {
    return false;
  }
  if (!dos_.open(kObjectListName, platform::Access::kRead, platform::Share::kCompatibility,
                 object_list_)) {
    object_list_ = -1;
    return false;
  }
  std::int64_t position = 0;
  return dos_.seek(start_list_, static_cast<std::int64_t>(kStartListHeaderSize),
                   platform::SeekOrigin::kStart, position);
}

// The fixed temporary file denies others reading and writing until it is in place: a second
// run at the same time cannot cut it or write into it, and fails here instead. A leftover one
// that no run holds is cut and used again.
bool StartListMerge::create_temporary() {
  if (!dos_.create_replacement(state_.temp_start_list_path, temporary_,
                               platform::Share::kDenyReadWrite)) {
    temporary_ = -1;
    return false;
  }
  return true;
}

// The start list is only read, but it is opened for writing too, denying others writing, and
// held so until the new one is in place: another run that would rewrite it (a merge, or a copy
// over it) cannot open it meanwhile, so neither merge can be lost.
bool StartListMerge::hold_start_list() {
  if (!dos_.open(state_.start_list_path, platform::Access::kReadWrite, platform::Share::kDenyWrite,
                 start_list_)) {
    start_list_ = -1;
    return false;
  }
  return true;
}

// Equal titles take the start list's record first; the add-on's is then dropped by emit() as a
// duplicate.
bool StartListMerge::merge_records() {
  ReadResult start = read_next_start_record();
  if (start == ReadResult::kFailed) {
    return false;
  }
  ReadResult object = read_next_object_entry();
  if (object == ReadResult::kFailed) {
    return false;
  }
  if (start == ReadResult::kEnd && object == ReadResult::kEnd) {
    return false;
  }
  while (state_.have_start_record != 0 && state_.have_object_record != 0) {
    if (compare_titles(start_record_.title(), object_record_.title()) <= 0) {
      if (!emit(start_record_) || read_next_start_record() == ReadResult::kFailed) {
        return false;
      }
    } else {
      if (!emit(object_record_) || read_next_object_entry() == ReadResult::kFailed) {
        return false;
      }
    }
  }
  return state_.have_start_record != 0 ? drain_start_list() : drain_object_list();
}

bool StartListMerge::drain_start_list() {
  while (state_.have_start_record != 0) {
    if (!emit(start_record_) || read_next_start_record() == ReadResult::kFailed) {
      return false;
    }
  }
  return true;
}

bool StartListMerge::drain_object_list() {
  while (state_.have_object_record != 0) {
    if (!emit(object_record_) || read_next_object_entry() == ReadResult::kFailed) {
      return false;
    }
  }
  return true;
}

// A record whose title equals the last one emitted is left out.
bool StartListMerge::emit(const StartRecord& record) {
  const std::string_view title = record.title();
  if (compare_titles(title, state_.last_written) != 0) {
    if (!dos_.write(temporary_, record.bytes().data(), record.bytes().size())) {
      return false;
    }
  }
  state_.last_written.assign(title);
  return true;
}

// A piece shorter than a whole record ends the input; a failed read fails the merge, since
// taking it for the end would drop the records behind it.
bool StartListMerge::read_whole(platform::FileHandle handle, std::uint8_t* buffer, std::size_t size,
                                ReadResult& result) {
  std::size_t bytes_read = 0;
  if (!dos_.read(handle, buffer, size, bytes_read)) {
    result = ReadResult::kFailed;
    return false;
  }
  result = bytes_read == size ? ReadResult::kRecord : ReadResult::kEnd;
  return result == ReadResult::kRecord;
}

ReadResult StartListMerge::read_next_start_record() {
  ReadResult result = ReadResult::kEnd;
  read_whole(start_list_, start_record_.bytes().data(), kStartRecordSize, result);
  state_.have_start_record = result == ReadResult::kRecord ? 1 : 0;
  return result;
}

ReadResult StartListMerge::read_next_object_entry() {
  state_.have_object_record = 0;
  ReadResult result = ReadResult::kEnd;
  while (read_whole(object_list_, object_entry_.bytes().data(), kObjectEntrySize, result)) {
    if (object_entry_.is_left_out()) {
      continue;
    }
    if (!convert_object_record(state_, object_entry_, object_record_)) {
      return ReadResult::kFailed;
    }
    state_.have_object_record = 1;
    return ReadResult::kRecord;
  }
  return result;
}

// The temporary file is made durable and then takes the start list's place, keeping what the
// host stores about it, in one rename that refuses a read-only start list. Both files are
// closed only once the new one is in place, so that no other run slips in between.
bool StartListMerge::replace_start_list() {
  if (!dos_.commit(temporary_) ||
      !dos_.replace(state_.temp_start_list_path, temporary_, state_.start_list_path,
                    platform::ReplacedAttributes::kCreated)) {
    return false;
  }
  close_temporary();
  close_inputs();
  return true;
}

void StartListMerge::close_inputs() {
  if (start_list_ >= 0) {
    dos_.close(start_list_);
    start_list_ = -1;
  }
  if (object_list_ >= 0) {
    dos_.close(object_list_);
    object_list_ = -1;
  }
}

void StartListMerge::close_temporary() {
  if (temporary_ >= 0) {
    dos_.close(temporary_);
    temporary_ = -1;
  }
}

}  // namespace

bool merge_start_list(RunState& state) {
  StartListMerge merge(state);
  return merge.run();
}

void convert_object_list(RunState& state) {
  if (!start_action(state, state.object_list_found, "    Convert object list (Y/N)? ",
                    "    Converting... ")) {
    return;
  }
  if (!merge_start_list(state)) {
    state.exit_code = kMergeFailedExitCode;
    return;
  }
  state.console.write("Done.\r\n");
}

}  // namespace retire
