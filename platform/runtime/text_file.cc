/*
 * Turns text-mode reads and writes into calls on a Dos file, translating line ends both ways.
 * Reading runs from read() or read_line() through next_character(), which joins CR LF, to
 * peek_stored(), which refills the read-ahead buffer and spots the Ctrl-Z. Writing goes through
 * write_translated() in chunks and has no buffer of its own. Both directions share one file
 * position, so write() first calls reposition() when bytes have been read ahead.
 */
#include "platform/runtime/text_file.h"

#include <algorithm>
#include <string>

namespace platform {

namespace {

constexpr int kCtrlZ = 0x1A;
constexpr int kCarriageReturn = '\r';
constexpr int kLineFeed = '\n';
constexpr std::size_t kReadChunk = 4096;  // stored bytes fetched from the file at a time
constexpr std::size_t kWriteChunk = 512;  // caller bytes translated and written at a time

}  // namespace

TextFile::~TextFile() {
  if (is_open()) {
    close();
  }
}

bool TextFile::fail(DosError error) {
  last_error_ = error;
  return false;
}

bool TextFile::open(std::string_view path, TextMode mode) {
  // A stream still open is closed first and the result of that close is not reported. The reader's
  // state is reset here because close() leaves at_data_end_ as it was.
  if (is_open()) {
    close();
  }
  read_buffer_.clear();
  read_pos_ = 0;
  at_data_end_ = false;
  mode_ = mode;
  bool opened = false;
  switch (mode) {
    case TextMode::kRead:
      opened = dos_.open(path, Access::kRead, Share::kCompatibility, handle_);
      break;
    case TextMode::kWrite:
      opened = dos_.create(path, handle_);
      break;
    case TextMode::kUpdate:
      opened = dos_.open(path, Access::kReadWrite, Share::kCompatibility, handle_);
      break;
  }
  if (!opened) {
    handle_ = -1;
    return fail(dos_.last_error());
  }
  if (mode == TextMode::kUpdate && !remove_final_ctrl_z()) {
    // Fetched before close(), whose own call to dos_ could replace the error that made the open
    // fail.
    const DosError error = dos_.last_error();
    close();
    return fail(error);
  }
  last_error_ = kNoError;
  return true;
}

// The runtime's update-open: look at the last byte and cut it off when it is a Ctrl-Z, then
// start at the beginning.
bool TextFile::remove_final_ctrl_z() {
  std::int64_t size = 0;
  std::int64_t position = 0;
  if (!dos_.seek(handle_, 0, SeekOrigin::kEnd, size)) {
    return false;
  }
  // An empty file has no last byte, and size - 1 would be a negative offset.
  if (size > 0) {
    unsigned char last = 0;
    std::size_t got = 0;
    if (!dos_.seek(handle_, size - 1, SeekOrigin::kStart, position) ||
        !dos_.read(handle_, &last, 1, got)) {
      return false;
    }
    // The read moved the position past the byte, so a second seek goes back to it before cutting
    // there: a 10-byte file ending in Ctrl-Z is cut at offset 9.
    if (got == 1 && last == kCtrlZ &&
        (!dos_.seek(handle_, size - 1, SeekOrigin::kStart, position) ||
         !dos_.truncate_here(handle_))) {
      return false;
    }
  }
  return dos_.seek(handle_, 0, SeekOrigin::kStart, position);
}

bool TextFile::peek_stored(int& byte) {
  if (at_data_end_) {
    byte = -1;
    return true;
  }
  // The buffer is sized for a full chunk and then trimmed to what arrived; on failure it is
  // emptied, so that its filler bytes are never taken for data.
  if (read_pos_ >= read_buffer_.size()) {
    read_buffer_.resize(kReadChunk);
    std::size_t got = 0;
    if (!dos_.read(handle_, read_buffer_.data(), read_buffer_.size(), got)) {
      read_buffer_.clear();
      read_pos_ = 0;
      return fail(dos_.last_error());
    }
    read_buffer_.resize(got);
    read_pos_ = 0;
    if (got == 0) {
      at_data_end_ = true;
      byte = -1;
      return true;
    }
  }
  // Without the unsigned step a stored 0xFF could become -1 where char is signed, and would then
  // look like the end of the data.
  byte = static_cast<unsigned char>(read_buffer_[read_pos_]);
  if (byte == kCtrlZ) {
    at_data_end_ = true;  // left unread: the stream's position stays on it
    byte = -1;
  }
  return true;
}

bool TextFile::next_character(int& character) {
  if (!peek_stored(character)) {
    return false;
  }
  if (character < 0) {
    return true;
  }
  ++read_pos_;
  if (character != kCarriageReturn) {
    return true;
  }
  // A pair split between two chunks is still joined, since peek_stored() refills the buffer when
  // the CR was its last byte. A CR followed by anything else, or by the end, is returned as it is,
  // and the following byte stays unread.
  int following = 0;
  if (!peek_stored(following)) {
    return false;
  }
  if (following == kLineFeed) {
    ++read_pos_;
    character = kLineFeed;
  }
  return true;
}

bool TextFile::read(void* buffer, std::size_t count, std::size_t& bytes_read) {
  if (!is_open()) {
    return fail(kInvalidHandle);
  }
  if (mode_ == TextMode::kWrite) {
    return fail(kAccessDenied);
  }
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    int character = 0;
    if (!next_character(character)) {
      return false;
    }
    if (character < 0) {
      break;
    }
    out[done++] = static_cast<char>(character);
  }
  bytes_read = done;
  return true;
}

LineRead TextFile::read_line(std::string& line, std::size_t limit) {
  if (!is_open()) {
    fail(kInvalidHandle);
    return LineRead::Kind::kFailed;
  }
  if (mode_ == TextMode::kWrite) {
    fail(kAccessDenied);
    return LineRead::Kind::kFailed;
  }
  line.clear();
  bool at_end = false;
  // A line longer than the limit comes in pieces: 600 characters with limit 511 give 511, then 89.
  // A last line without a line feed is still a line; the call after it reports the end.
  while (line.size() < limit) {
    int character = 0;
    if (!next_character(character)) {
      return LineRead::Kind::kFailed;
    }
    if (character < 0) {
      at_end = true;
      break;
    }
    line.push_back(static_cast<char>(character));
    if (character == kLineFeed) {
      break;
    }
  }
  if (at_end && line.empty()) {
    last_error_ = kNoError;
    return LineRead::Kind::kEndOfData;
  }
  return LineRead::Kind::kLine;
}

std::string text_mode_bytes(std::string_view data) {
  std::string stored;
  // Room for the worst case, in which the data is all line feeds. A CR already before a line feed
  // is kept, so CR LF is stored as CR CR LF.
  stored.reserve(data.size() * 2);
  for (const char c : data) {
    if (c == kLineFeed) {
      stored.push_back(static_cast<char>(kCarriageReturn));
    }
    stored.push_back(c);
  }
  return stored;
}

bool TextFile::write_translated(const char* data, std::size_t count) {
  const std::string stored = text_mode_bytes(std::string_view(data, count));
  return dos_.write(handle_, stored.data(), stored.size()) ? true : fail(dos_.last_error());
}

bool TextFile::write(const void* buffer, std::size_t count, std::size_t& taken) {
  taken = 0;
  if (!is_open()) {
    return fail(kInvalidHandle);
  }
  if (mode_ == TextMode::kRead) {
    return fail(kAccessDenied);
  }
  // Bytes read ahead would otherwise put the write behind where the reader stands.
  if (!read_buffer_.empty() && !reposition()) {
    return false;
  }
  const auto* data = static_cast<const char*>(buffer);
  while (taken < count) {
    // taken grows only after a whole chunk is written: for 1300 bytes the chunks are 512, 512 and
    // 276, and a failure in the second leaves taken at 512.
    const std::size_t chunk = std::min(kWriteChunk, count - taken);
    if (!write_translated(data + taken, chunk)) {
      return false;
    }
    taken += chunk;
  }
  return true;
}

bool TextFile::reposition() {
  if (!is_open()) {
    return fail(kInvalidHandle);
  }
  // The file stands past the bytes read ahead and not yet taken by the caller.
  const auto unread = static_cast<std::int64_t>(read_buffer_.size() - read_pos_);
  std::int64_t position = 0;
  if (!dos_.seek(handle_, -unread, SeekOrigin::kCurrent, position)) {
    return fail(dos_.last_error());
  }
  read_buffer_.clear();
  read_pos_ = 0;
  at_data_end_ = false;
  return true;
}

bool TextFile::close() {
  if (!is_open()) {
    return fail(kInvalidHandle);
  }
  read_buffer_.clear();
  read_pos_ = 0;
  // The handle is given up before the close is tried, so a failed close still leaves the stream
  // closed and the destructor does not try again.
  const FileHandle handle = handle_;
  handle_ = -1;
  return dos_.close(handle) ? true : fail(dos_.last_error());
}

}  // namespace platform
