// The DOS C runtime's text-mode stream over a Dos file: CR LF is read as one line end and a
// line end is written as CR LF; a Ctrl-Z byte ends the data on reading; opening for update
// removes one Ctrl-Z at the file's end. Modes are the runtime's "r", "w" and "r+".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace platform {

enum class TextMode : std::uint8_t {
  kRead,    // "r": existing file
  kWrite,   // "w": cut to 0 or made
  kUpdate,  // "r+": existing file, read and write; a final Ctrl-Z is removed at open
};

// What a text-mode write stores for `data`: each line feed with a carriage return before it.
std::string text_mode_bytes(std::string_view data);

// What read_line found: a line, the end of the data, or a failure (last_error() says why). It
// tests true when it holds a line, so `while (file.read_line(line))` reads every line.
class LineRead {
 public:
  enum class Kind : std::uint8_t { kLine, kEndOfData, kFailed };
  constexpr LineRead(Kind kind) : kind_(kind) {}  // NOLINT: a Kind is a LineRead
  Kind kind() const { return kind_; }
  bool at_end() const { return kind_ == Kind::kEndOfData; }
  bool failed() const { return kind_ == Kind::kFailed; }
  explicit operator bool() const { return kind_ == Kind::kLine; }

 private:
  Kind kind_;
};

class TextFile {
 public:
  explicit TextFile(Dos& dos) : dos_(dos) {}
  ~TextFile();  // closes (result lost): close() explicitly to see it
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool open(std::string_view path, TextMode mode);
  bool is_open() const { return handle_ >= 0; }

  // fread: up to `count` bytes after translation; 0 at the end of the data.
  bool read(void* buffer, std::size_t count, std::size_t& bytes_read);
  // fgets with a buffer of limit + 1: at most `limit` characters, the line feed included. At
  // the end of the data, when nothing was read, it says so (last_error() is then kNoError).
  LineRead read_line(std::string& line, std::size_t limit = 511);
  // fwrite: `taken` counts the caller's bytes accepted (line feeds as one); true when all were.
  // Writing after reading an update stream repositions it first.
  bool write(const void* buffer, std::size_t count, std::size_t& taken);
  // fseek(f, 0, SEEK_CUR): sets the file position to the stream's position, as needed between
  // reading and writing an update stream.
  bool reposition();
  bool close();

  DosError last_error() const { return last_error_; }
  FileHandle handle() const { return handle_; }

 private:
  bool fail(DosError error);
  bool remove_final_ctrl_z();
  // The next byte of the file as stored, -1 at the end of the data; false on a read failure.
  bool peek_stored(int& byte);
  // The next character after translation, -1 at the end of the data.
  bool next_character(int& character);
  bool write_translated(const char* data, std::size_t count);

  Dos& dos_;
  FileHandle handle_ = -1;  // -1 while closed
  TextMode mode_ = TextMode::kRead;
  std::vector<char> read_buffer_;
  std::size_t read_pos_ = 0;
  bool at_data_end_ = false;
  DosError last_error_ = kNoError;
};

}  // namespace platform
