// Test fixtures on real temporary directories: a host directory that serves as a DOS drive,
// with helpers to lay out files, links, attributes, and to read back what a program did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using Bytes = std::string;  // binary contents, byte for byte

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
// Host paths given to the helpers are relative to it, '/'-separated.
class TempDrive {
 public:
  TempDrive();
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::string& root() const { return root_; }
  std::string host_path(std::string_view relative) const;

  // Makes the parent directories as needed.
  void write_file(std::string_view relative, std::string_view contents) const;
  void make_directory(std::string_view relative) const;
  void make_symlink(std::string_view relative, std::string_view target) const;
  void make_fifo(std::string_view relative) const;
  void remove(std::string_view relative) const;
  void set_mode(std::string_view relative, unsigned mode) const;

  bool exists(std::string_view relative) const;  // without following a link
  std::optional<Bytes> read_file(std::string_view relative) const;
  // Names in a directory, sorted, "." and ".." left out.
  std::vector<std::string> list(std::string_view relative = "") const;

  // user.DOSATTRIB, as "0x%x"; false when the file system has no user xattrs.
  bool set_dos_attributes(std::string_view relative, std::uint8_t attributes) const;
  std::optional<std::string> dos_attribute_value(std::string_view relative) const;

  // A snapshot of every file's contents below the root (path -> bytes), for "nothing else
  // changed" checks.
  std::vector<std::pair<std::string, Bytes>> snapshot() const;

 private:
  std::string root_;
};

// Whether user extended attributes work under $TMPDIR; tests that need them GTEST_SKIP() with a
// message otherwise.
bool user_xattrs_supported();
// Why folders here cannot keep every DOS attribute of files and directories, or "" when they
// can (on Linux as user.DOSATTRIB, on Windows as the entries' own attributes).
std::string attributes_not_kept_reason();
bool running_as_root();

// Running a built program as a child process.
struct RunResult {
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> arguments;
  // Environment variables set for the child on top of a clean environment that holds only
  // PATH; DOS_* variables of the test process are never passed through.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string working_directory;     // host path; empty: the test's own
  std::optional<std::string> input;  // standard input; nullopt: /dev/null
  std::string output_file;           // standard output into this host file; empty: collected
  unsigned timeout_seconds = 60;     // killed with SIGKILL after this
};

RunResult run_program(const std::string& program, const RunOptions& options);

// Paths of the built programs and of the source tree.
std::string unvxplex_path();
std::string vermark_path();
std::string cvnsync_path();
std::string source_dir();

// Little-endian builders for binary fixtures.
void put_u16(Bytes& bytes, std::size_t offset, std::uint16_t value);
std::uint16_t get_u16(std::string_view bytes, std::size_t offset);
// `text` padded with `pad` (or cut) to `width` bytes.
Bytes padded(std::string_view text, std::size_t width, char pad = ' ');

}  // namespace test_support
