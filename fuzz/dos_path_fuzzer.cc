// DOS path resolution on arbitrary strings: every operation that takes a path, on drives in
// memory that hold invisible entries (a link, a long name, a name that loses a case collision),
// names from 0x80 up and a tree as deep as a DOS path reaches.
//
// Input: one byte choosing the operations, one byte L, L bytes of a first path, the rest a
// second path (the target of a rename).
//
// Checked: the host is never asked for a path that is not a clean path below a root; the
// current directory stays a drive, a colon and DOS names within 63 characters; invisible
// entries are never touched; every entry made gets an upper-case DOS name; letter case and "/"
// for "\" make no difference to a look-up; no handle is left open.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memory_drive.h"
#include "platform/dos/search_record.h"

namespace {

constexpr std::size_t kMaxBelowRoot = 63;

bool dos_character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
         std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool upper_case_dos_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 ||
      (dot != std::string_view::npos && extension.empty())) {
    return false;
  }
  for (const std::string_view part : {base, extension}) {
    for (const char c : part) {
      if (!dos_character(static_cast<unsigned char>(c))) {
        return false;
      }
    }
  }
  return true;
}

void check_current_directory(platform::Dos& dos) {
  const std::string full = dos.full_current_directory();
  if (full.size() < 3 || full[0] < 'A' || full[0] > 'Z' || full[1] != ':' || full[2] != '\\' ||
      full.size() - 3 > kMaxBelowRoot) {
    fuzz::finding("the current directory is not a drive and a path within 63 characters");
  }
  std::size_t start = 3;
  while (start < full.size()) {
    const std::size_t end = std::min(full.find('\\', start), full.size());
    if (!upper_case_dos_name(std::string_view(full).substr(start, end - start))) {
      fuzz::finding("the current directory holds a component that is not a DOS name");
    }
    start = end + 1;
  }
}

const std::vector<std::string> kDeep = {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD",
                                        "EEEEEEEE", "FFFFFFFF", "GGGGGGG",  "HHHHHHHH"};

// The drive's fixed contents; the invisible entries and their parents are listed separately.
void lay_out(fuzz::MemoryDrive& drive) {
  test_doubles::MemoryHostFs& memory = drive.memory();
  memory.put_file(fuzz::kDriveC, "CVN/VXSTRTLT.LD4", "start");
  memory.put_file(fuzz::kDriveC, "CVN/PDTABLES.LD4", "tables", false);
  memory.put_file(fuzz::kDriveC, "VP/vxolist.lod", "objects");
  memory.put_file(fuzz::kDriveC, "VP/Mixed.Txt", "mixed");
  memory.put_file(fuzz::kDriveC, "\xe4\xf6\xfc/\x80\xff.\x99", "high bytes");
  memory.put_directory(fuzz::kDriveC, "EMPTY");
  memory.put_file(fuzz::kDriveC, "FOO", "upper wins");
  memory.put_file(fuzz::kDriveC, "foo", "lower loses");
  memory.put_file(fuzz::kDriveC, "longname.text", "too long");
  memory.put_other(fuzz::kDriveC, "LINK");
  memory.put_other(fuzz::kDriveC, "VP/FIFO.LOD");
  memory.put_file(fuzz::kDriveC, "A.B/C", "c");
  std::string deep;
  for (const std::string& name : kDeep) {
    deep += (deep.empty() ? "" : "/") + name;
    memory.put_file(fuzz::kDriveC, deep + "/F", "f");
  }
  memory.put_file(fuzz::kDriveD, "TOOLS/X.EXE", "x");
  memory.put_stored_attributes(fuzz::kDriveC, "VP/Mixed.Txt", 0x07);
}

void check_invisible_untouched(fuzz::MemoryDrive& drive) {
  test_doubles::MemoryHostFs& memory = drive.memory();
  std::string data;
  // "foo" is invisible only while "FOO" is there.
  const bool collision = memory.exists(fuzz::kDriveC, "FOO");
  if ((collision && (!memory.file_data(fuzz::kDriveC, "foo", data) || data != "lower loses")) ||
      !memory.file_data(fuzz::kDriveC, "longname.text", data) || data != "too long" ||
      !memory.exists(fuzz::kDriveC, "LINK") || !memory.exists(fuzz::kDriveC, "VP/FIFO.LOD")) {
    fuzz::finding("an entry that DOS cannot see was changed");
  }
}

const std::set<std::string> kLaidOut = {
    "CVN",          "VXSTRTLT.LD4",  "PDTABLES.LD4", "VP",       "vxolist.lod", "Mixed.Txt",
    "\xe4\xf6\xfc", "\x80\xff.\x99", "EMPTY",        "FOO",      "foo",         "longname.text",
    "LINK",         "FIFO.LOD",      "A.B",          "C",        "F",           "TOOLS",
    "X.EXE",        "AAAAAAAA",      "BBBBBBBB",     "CCCCCCCC", "DDDDDDDD",    "EEEEEEEE",
    "FFFFFFFF",     "GGGGGGG",       "HHHHHHHH"};

// Every name on the drive was laid out or is an upper-case DOS name that a program made.
void check_names(test_doubles::MemoryHostFs& memory, int root, const std::string& path) {
  std::vector<platform::HostEntry> entries;
  if (!memory.list_directory(root, path, entries)) {
    return;
  }
  for (const platform::HostEntry& entry : entries) {
    if (kLaidOut.count(entry.name) == 0 && !upper_case_dos_name(entry.name)) {
      fuzz::finding("an entry was made under a name that is not an upper-case DOS name");
    }
    if (entry.kind == platform::HostKind::kDirectory) {
      check_names(memory, root, path.empty() ? entry.name : path + "/" + entry.name);
    }
  }
}

std::string folded(std::string_view path, bool lower, bool forward) {
  std::string out(path);
  for (char& c : out) {
    if (lower && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (forward && c == '\\') {
      c = '/';
    }
  }
  return out;
}

void check_look_up_variants(platform::Dos& dos, const std::string& path) {
  std::uint8_t attributes = 0;
  const bool found = dos.get_attributes(path, attributes);
  const platform::DosError error = dos.last_error();
  for (const bool forward : {false, true}) {
    std::uint8_t other = 0;
    const bool other_found = dos.get_attributes(folded(path, !forward, forward), other);
    if (other_found != found || (found && other != attributes) ||
        (!found && dos.last_error() != error)) {
      fuzz::finding("letter case or the kind of slash changed the result of a look-up");
    }
  }
}

void exercise(platform::Dos& dos, std::uint8_t operations, const std::string& path,
              const std::string& other) {
  platform::FileHandle handle = -1;
  std::uint8_t attributes = 0;
  if ((operations & 0x01) != 0 && dos.change_directory(path)) {
    check_current_directory(dos);
  }
  check_look_up_variants(dos, path);
  if ((operations & 0x02) != 0 &&
      dos.open(path, platform::Access::kReadWrite, platform::Share::kDenyNone, handle)) {
    char buffer[16];
    std::size_t bytes_read = 0;
    dos.read(handle, buffer, sizeof buffer, bytes_read);
    dos.close(handle);
  }
  if ((operations & 0x04) != 0 && dos.create(path, handle)) {
    dos.write(handle, "new", 3);
    dos.close(handle);
  }
  if ((operations & 0x08) != 0) {
    platform::SearchRecord record;
    if (dos.find_first(path, 0x16, record)) {
      for (int i = 0; i < 40 && dos.find_next(record); ++i) {
      }
    }
  }
  if ((operations & 0x10) != 0) {
    dos.rename(path, other);
  }
  if ((operations & 0x20) != 0) {
    dos.remove(path);
  }
  if ((operations & 0x40) != 0) {
    dos.set_attributes(path, static_cast<std::uint8_t>(operations & 0x27));
  }
  if ((operations & 0x80) != 0 && dos.change_directory(other)) {
    check_current_directory(dos);
    dos.get_attributes(path, attributes);
  }
  std::string d_directory;
  dos.current_directory_of(4, d_directory);
  if (d_directory.size() > kMaxBelowRoot) {
    fuzz::finding("a current directory below the root is longer than 63 characters");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t operations = input.byte();
  const std::string path = input.bytes(input.byte());
  const std::string other = input.rest();

  fuzz::MemoryDrive drive("VP");
  lay_out(drive);
  exercise(drive.dos(), operations, path, other);
  check_current_directory(drive.dos());
  drive.check_clean();
  check_invisible_untouched(drive);
  check_names(drive.memory(), 0, "");
  check_names(drive.memory(), 1, "");
  return 0;
}
