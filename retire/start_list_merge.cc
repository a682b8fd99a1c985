#include "retire/start_list_merge.h"

#include <algorithm>
#include <string>

#include "retire/action_start.h"
#include "retire/convert_object_record.h"
#include "retire/object_entry.h"
#include "retire/record_reader.h"
#include "retire/record_writer.h"
#include "retire/start_list_record.h"
#include "retire/title_compare.h"

namespace retire {

namespace {

constexpr std::string_view kObjectListName = "VXOLIST.LOD";
constexpr int kMergeFailedExitCode = 1;

// The start list is read, and the new one written, in blocks of about 1 MiB, as a copy would
// move it; the object list, a tenth of its size or less, in blocks of 256 KiB.
constexpr std::size_t kStartListBlockSize = 1024 * 1024;
constexpr std::size_t kRecordsPerBlock = kStartListBlockSize / kStartRecordSize;
constexpr std::size_t kObjectListBlockSize = 256 * 1024;

std::string title_text(TitleField field) {
  const auto* begin = reinterpret_cast<const char*>(field.data());
  return {begin, std::find(begin, begin + field.size(), '\0')};
}

// One merge: its three open files, the blocks they are read and written in, and the converted
// object entry. A start record is merged where it lies in its block.
class StartListMerge {
 public:
  explicit StartListMerge(RunState& state)
      : state_(state),
        dos_(state.dos),
        start_list_reader_(dos_, kStartRecordSize, kStartListBlockSize),
        object_list_reader_(dos_, kObjectEntrySize, kObjectListBlockSize),
        writer_(dos_, kStartRecordSize, kRecordsPerBlock) {}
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
  bool merge_and_drain();
  bool drain_start_list();
  bool drain_object_list();
  bool emit(const std::uint8_t* record, const TitleKey& title);
  ReadResult read_next_start_record();
  ReadResult read_next_object_entry();
  bool replace_start_list();
  void close_inputs();
  void close_temporary();

  RunState& state_;
  platform::Dos& dos_;
  platform::FileHandle temporary_ = -1;
  platform::FileHandle start_list_ = -1;
  platform::FileHandle object_list_ = -1;
  RecordReader start_list_reader_;
  RecordReader object_list_reader_;
  RecordWriter writer_;
  const std::uint8_t* start_record_ = nullptr;  // in its block
  TitleKey start_title_;
  StartRecord object_record_;
  TitleKey object_title_;
  TitleKey last_written_;  // of the last record written, or empty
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

// What was merged is written out also when a read or a conversion fails, so that the
// temporary file holds every record emitted; a failed write is not tried again.
bool StartListMerge::merge_records() {
  start_list_reader_.start(start_list_, static_cast<std::int64_t>(kStartListHeaderSize));
  object_list_reader_.start(object_list_, 0);
  writer_.start(temporary_);
  const bool merged = merge_and_drain();
  const bool written = writer_.flush();
  const std::uint8_t* last = writer_.last_record();
  state_.last_written = last == nullptr ? std::string() : title_text(title_field_of(last));
  return merged && written;
}

// Equal titles take the start list's record first; the add-on's is then dropped by emit() as a
// duplicate.
bool StartListMerge::merge_and_drain() {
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
    if (start_title_ <= object_title_) {
      if (!emit(start_record_, start_title_) || read_next_start_record() == ReadResult::kFailed) {
        return false;
      }
    } else {
      if (!emit(object_record_.bytes().data(), object_title_) ||
          read_next_object_entry() == ReadResult::kFailed) {
        return false;
      }
    }
  }
  return state_.have_start_record != 0 ? drain_start_list() : drain_object_list();
}

bool StartListMerge::drain_start_list() {
  while (state_.have_start_record != 0) {
    if (!emit(start_record_, start_title_) || read_next_start_record() == ReadResult::kFailed) {
      return false;
    }
  }
  return true;
}

bool StartListMerge::drain_object_list() {
  while (state_.have_object_record != 0) {
    if (!emit(object_record_.bytes().data(), object_title_) ||
        read_next_object_entry() == ReadResult::kFailed) {
      return false;
    }
  }
  return true;
}

// A record whose title equals the last one emitted is left out. The last title written stands
// for the last one emitted: a title left out is equal to it.
bool StartListMerge::emit(const std::uint8_t* record, const TitleKey& title) {
  if (title == last_written_) {
    return true;
  }
  if (!writer_.append(record)) {
    return false;
  }
  last_written_ = title;
  return true;
}

ReadResult StartListMerge::read_next_start_record() {
  const ReadResult result = start_list_reader_.next(start_record_);
  state_.have_start_record = result == ReadResult::kRecord ? 1 : 0;
  if (result == ReadResult::kRecord) {
    start_title_ = TitleKey(title_field_of(start_record_));
  }
  return result;
}

ReadResult StartListMerge::read_next_object_entry() {
  state_.have_object_record = 0;
  for (;;) {
    const std::uint8_t* bytes = nullptr;
    const ReadResult result = object_list_reader_.next(bytes);
    if (result != ReadResult::kRecord) {
      return result;
    }
    const ObjectEntry entry(bytes);
    if (entry.is_left_out()) {
      continue;
    }
    if (!convert_object_record(state_, entry, object_record_)) {
      return ReadResult::kFailed;
    }
    object_title_ = TitleKey(object_record_.title_field());
    state_.have_object_record = 1;
    return ReadResult::kRecord;
  }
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
