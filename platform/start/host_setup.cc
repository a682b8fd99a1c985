#include "platform/start/host_setup.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/dos_name.h"
#include "platform/dos/dos_path.h"
#include "platform/folder/directory_listing.h"
#include "platform/folder/folder_drive.h"
#include "platform/image/partition_table.h"
#include "platform/nbd/served_disk.h"
#include "platform/start/image_drives.h"
#include "platform/start/setup_diagnosis.h"

namespace platform {

namespace {

constexpr std::string_view kDrivePrefix = "DOS_DRIVE_";
constexpr std::string_view kDirectoryPrefix = "DOS_CWD_";
constexpr std::string_view kCurrentDriveVariable = "DOS_CURRENT_DRIVE";
constexpr std::string_view kPartitionPrefix = "DOS_PARTITION_";
// The working directory can only lie on a folder drive.
constexpr const char* kImageHint =
    "; a disk image holds no working directory: name the current drive in DOS_CURRENT_DRIVE";
// Primary entries 1 to 4, then the logical drives: a number past these names none.
constexpr unsigned kMaxPartitionNumber = 4 + image::kMaxLogicalDrives;

// The drive of a variable "PREFIXX" (0 = A); -1 when `name` is not `prefix` and one upper-case
// letter.
int drive_of_variable(const std::string& name, std::string_view prefix) {
  // The length must match exactly: "DOS_DRIVE_C" gives 2, while "DOS_DRIVE_CD" and "DOS_DRIVE_c"
  // give -1.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 1) {
    return -1;
  }
  const char letter = name.back();
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

std::string letter_of(int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ':';
}

// The drive DOS_CURRENT_DRIVE names: "X" or "X:", either case; -1 when it names none.
int drive_of_letter(std::string_view value) {
  if (value.size() == 2 && value[1] == ':') {
    value.remove_suffix(1);
  }
  if (value.size() != 1) {
    return -1;
  }
  // Clearing bit 0x20 turns a lower-case letter into upper case: 'c' is 0x63 and becomes 0x43,
  // 'C', so "c:" gives 2. No byte other than a letter lands between A and Z this way.
  const char letter = static_cast<char>(value[0] & ~0x20);
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

// The number DOS_PARTITION_X gives: decimal, 1 and up; 0 when it is no such number.
unsigned partition_number(std::string_view value) {
  unsigned number = 0;
  for (const char c : value) {
    // The size is checked before each further digit, which keeps the number small enough that a
    // long string of digits cannot wrap around to a valid one. An empty value gives 0 just as "0"
    // does, and leading zeros are accepted.
    if (c < '0' || c > '9' || number > kMaxPartitionNumber) {
      return 0;
    }
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number;
}

// The first component of a DOS path that no DOS name can be ("LONGNAMEDIR"); "." and ".."
// are path steps, and an empty component is left to the look-up.
std::optional<std::string> first_non_dos_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != "." && component != ".." &&
        !dos_name_in_path(component)) {
      return std::string(component);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string absolute_against(const std::string& value, const std::string& working_directory) {
  return is_absolute_host_path(value) ? value : working_directory + '/' + value;
}

// The host path of `inner` below `outer` ("" when equal); nullopt when it is not inside.
std::optional<std::string> path_below(const std::string& outer, const std::string& inner) {
  if (inner == outer) {
    return std::string();
  }
  // A root that ends in '/' is the file system's or a volume's ("/", "D:/").
  const std::string prefix = outer.ends_with('/') ? outer : outer + '/';
  if (!inner.starts_with(prefix)) {
    return std::nullopt;
  }
  return inner.substr(prefix.size());
}

// A folder drive that was opened, with its resolved root, as a possible home of the working
// directory.
struct RootCandidate {
  int drive = -1;
  std::string canonical_root;
};

class Setup {
 public:
  Setup(HostFs& fs, const Environment& environment, const std::string& working_directory)
      : fs_(fs), environment_(environment), working_directory_(working_directory) {
    // The array starts as zeros, and 0 would pass for the id of an opened root.
    roots_of_drives_.fill(kNoDrive);
  }

  std::unique_ptr<Dos> run(std::string& error) {
    if (!check_variable_names() || !check_partition_variables() || !open_drives() ||
        !choose_current_drive()) {
      error = error_;
      return nullptr;
    }
    for (std::size_t drive = 0; drive < roots_of_drives_.size(); ++drive) {
      if (roots_of_drives_[drive] >= 0) {
        setup_.drives[drive].drive = std::make_unique<FolderDrive>(fs_, roots_of_drives_[drive]);
      } else if (image_drives_[drive] != nullptr) {
        setup_.drives[drive].drive = std::move(image_drives_[drive]);
      }
    }
    auto dos = std::make_unique<Dos>(std::move(setup_));
    if (!apply_other_directories(*dos)) {
      error = error_;
      return nullptr;
    }
    return dos;
  }

 private:
  // Returns false so that a step can record its problem and stop in one statement.
  bool problem(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // A misspelt name would leave the drive it meant unset: the run would work on the wrong
  // files.
  bool check_variable_names() {
    if (std::optional<std::string> misspelt = misspelt_variable_problem(environment_)) {
      return problem(std::move(*misspelt));
    }
    for (const auto& [name, value] : environment_) {
      if (name.starts_with(kDrivePrefix) && drive_of_variable(name, kDrivePrefix) < 0) {
        return problem(name + ": not a drive variable (DOS_DRIVE_A to DOS_DRIVE_Z)");
      }
      if (name.starts_with(kDirectoryPrefix) && drive_of_variable(name, kDirectoryPrefix) < 0) {
        return problem(name + ": not a drive variable (DOS_CWD_A to DOS_CWD_Z)");
      }
      if (name.starts_with(kPartitionPrefix) && drive_of_variable(name, kPartitionPrefix) < 0) {
        return problem(name + ": not a drive variable (DOS_PARTITION_A to DOS_PARTITION_Z)");
      }
    }
    return true;
  }

  // A partition is given for a drive that is an image; whether it is one is known once the
  // drives are opened.
  bool check_partition_variables() {
    for (const auto& [name, value] : environment_) {
      const int drive = drive_of_variable(name, kPartitionPrefix);
      if (drive < 0) {
        continue;
      }
      const unsigned number = partition_number(value);
      if (number == 0) {
        return problem(name + "=" + value + ": not a partition number (1 to 4, 5 and up)");
      }
      partitions_[static_cast<std::size_t>(drive)] = number;
    }
    return true;
  }

  // Roots are resolved once, here; a value that names no directory makes a drive that is not
  // ready.
  bool open_drives() {
    bool any = false;
    for (const auto& [name, value] : environment_) {
      const int drive = drive_of_variable(name, kDrivePrefix);
      if (drive < 0) {
        continue;
      }
      if (value.empty()) {
        return problem(name + " is empty");
      }
      any = true;
      const bool uri = nbd::names_nbd_export(value);
      const int error_number =
          open_drive(drive, uri ? value : absolute_against(value, working_directory_));
      if (error_number == kUnusableImage) {
        return problem(name + "=" + value + partition_named(drive) + ": " + error_);
      }
      drive_variables_.push_back({drive, value, error_number == 0, error_number});
    }
    if (!any) {
      open_drive(2, working_directory_);
    }
    return partitions_only_of_images();
  }

  // 0, the host's error that makes the drive not ready, or kUnusableImage with the problem in
  // error_ when the drive is an image that holds no usable volume.
  int open_drive(int drive, const std::string& host_path) {
    setup_.drives[static_cast<std::size_t>(drive)].exists = true;
    roots_of_drives_[static_cast<std::size_t>(drive)] = kNotReady;
    if (nbd::names_nbd_export(host_path)) {
      return open_image_drive(drive, host_path);
    }
    std::optional<std::string> root = canonical_path(host_path);
    if (!root) {
      return errno;
    }
    if (ImageFileDevice::names_image(*root)) {
      return open_image_drive(drive, *root);
    }
    int root_id = -1;
    if (!fs_.open_root(*root, root_id)) {
      return fs_.last_errno();
    }
    roots_of_drives_[static_cast<std::size_t>(drive)] = root_id;
    roots_.push_back({drive, *root});
    return 0;
  }

  // An empty image is a drive without a medium: not ready, and neither a directory.
  int open_image_drive(int drive, const std::string& path) {
    const auto index = static_cast<std::size_t>(drive);
    // A partition of 0 means that none was given. A mount that succeeds but leaves the drive
    // pointer null is the empty image.
    if (!images_.mount(path, partitions_[index], image_drives_[index], error_)) {
      return kUnusableImage;
    }
    const bool ready = image_drives_[index] != nullptr;
    roots_of_drives_[index] = ready ? kImage : kEmptyImage;
    return ready ? 0 : ENOTDIR;
  }

  bool any_image() const {
    return std::find(roots_of_drives_.begin(), roots_of_drives_.end(), kImage) !=
           roots_of_drives_.end();
  }

  // ", DOS_PARTITION_X=N" when the drive's partition was given.
  std::string partition_named(int drive) const {
    const unsigned number = partitions_[static_cast<std::size_t>(drive)];
    if (number == 0) {
      return std::string();
    }
    return ", " + std::string(kPartitionPrefix) + static_cast<char>('A' + drive) + "=" +
           std::to_string(number);
  }

  bool partitions_only_of_images() {
    for (int drive = 0; drive < kDriveCount; ++drive) {
      const auto index = static_cast<std::size_t>(drive);
      if (partitions_[index] == 0 || roots_of_drives_[index] == kImage ||
          roots_of_drives_[index] == kEmptyImage) {
        continue;
      }
      const std::string variable = std::string(kPartitionPrefix) + static_cast<char>('A' + drive) +
                                   "=" + std::to_string(partitions_[index]);
      return problem(
          variable + ": drive " + letter_of(drive) +
          (exists(drive) ? " is not a disk image" : " does not exist" + missing_drive_hint(drive)));
    }
    return true;
  }

  bool exists(int drive) const {
    return roots_of_drives_[static_cast<std::size_t>(drive)] != kNoDrive;
  }
  bool ready(int drive) const {
    const int root = roots_of_drives_[static_cast<std::size_t>(drive)];
    // A usable image has a negative marker in place of a root id, so it must be asked for
    // separately.
    return root >= 0 || root == kImage;
  }

  // DOS_CURRENT_DRIVE names it outright; otherwise it is found from the working directory.
  bool choose_current_drive() {
    const auto named = environment_.find(std::string(kCurrentDriveVariable));
    if (named == environment_.end()) {
      return find_current_drive();
    }
    const std::string variable(kCurrentDriveVariable);
    if (named->second.empty()) {
      return problem(variable + " is empty");
    }
    const int drive = drive_of_letter(named->second);
    if (drive < 0) {
      return problem(variable + ": " + named->second + " is not a drive letter (A to Z)");
    }
    if (!exists(drive)) {
      return problem(variable + ": drive " + letter_of(drive) + " does not exist" +
                     missing_drive_hint(drive));
    }
    if (!ready(drive)) {
      return problem(variable + ": drive " + letter_of(drive) + " is not ready" +
                     not_ready_detail(drive));
    }
    current_drive_ = setup_.current_drive = drive;
    current_named_ = true;
    return true;
  }

  bool find_current_drive() {
    std::optional<std::string> working = canonical_path(working_directory_);
    if (!working) {
      return problem("working directory " + working_directory_ + " cannot be resolved");
    }
    const RootCandidate* deepest = nullptr;
    std::string below;
    for (const RootCandidate& candidate : roots_) {
      std::optional<std::string> inside = path_below(candidate.canonical_root, *working);
      // Drive roots may be nested, and the deepest one wins: with C: at /srv and D: at /srv/games,
      // the working directory /srv/games/x is on D: with "x" below it. Comparing lengths is
      // enough, since all roots that hold the directory lie on the same path. Of two equal roots
      // the one opened first stays.
      if (inside && (deepest == nullptr ||
                     candidate.canonical_root.size() > deepest->canonical_root.size())) {
        deepest = &candidate;
        below = *inside;
      }
    }
    if (deepest == nullptr) {
      return problem("working directory " + *working + " is on no drive" +
                     (drive_variables_.empty() ? "" : ": " + why_on_no_drive(drive_variables_)) +
                     (any_image() ? kImageHint : ""));
    }
    current_drive_ = setup_.current_drive = deepest->drive;
    return directory_in_dos_form(*working, deepest->drive, below);
  }

  // Every host directory from the root down to the working directory must be an entry DOS
  // sees under that very host name.
  bool directory_in_dos_form(const std::string& working, int drive, const std::string& below) {
    const int root = roots_of_drives_[static_cast<std::size_t>(drive)];
    std::vector<std::string> dos;
    std::string host_path;
    std::size_t start = 0;
    // Goes down one name at a time: for "games/x" it lists the root to find "games", then lists
    // "games" to find "x". When the working directory is the root itself, below is empty and the
    // loop does not run.
    while (start < below.size()) {
      std::size_t end = below.find('/', start);
      if (end == std::string::npos) {
        end = below.size();
      }
      const std::string host_name = below.substr(start, end - start);
      std::vector<HostEntry> entries;
      if (!fs_.list_directory(root, host_path, entries)) {
        return problem("working directory " + working + " cannot be read below drive " +
                       letter_of(drive));
      }
      const DirectoryListing listing(std::move(entries));
      const ListedEntry* found = nullptr;
      for (const ListedEntry& entry : listing.entries()) {
        // The host name must match exactly, upper and lower case included.
        if (entry.host_name == host_name) {
          found = &entry;
        }
      }
      if (found == nullptr || found->kind != HostKind::kDirectory) {
        return problem("working directory " + working + ": \"" + host_name +
                       "\" is not a DOS directory name");
      }
      // Two paths grow side by side: the DOS names make up the drive's directory, while the host
      // names are needed for the next listing.
      dos.push_back(found->dos_name);
      host_path = host_path.empty() ? host_name : host_path + '/' + host_name;
      start = end + 1;
    }
    if (!within_directory_limit(dos)) {
      return problem("working directory " + working + " is deeper than DOS allows (63 characters)");
    }
    setup_.drives[static_cast<std::size_t>(drive)].directory = joined_dos_path(dos);
    return true;
  }

  bool apply_other_directories(Dos& dos) {
    for (const auto& [name, value] : environment_) {
      const int drive = drive_of_variable(name, kDirectoryPrefix);
      // The working directory gives the current drive's directory, unless DOS_CURRENT_DRIVE named
      // the drive.
      if (drive < 0 || (drive == current_drive_ && !current_named_)) {
        continue;
      }
      if (!exists(drive)) {
        return problem(name + ": drive " + letter_of(drive) + " does not exist" +
                       missing_drive_hint(drive));
      }
      if (!ready(drive)) {
        return problem(name + ": drive " + letter_of(drive) + " is not ready" +
                       not_ready_detail(drive));
      }
      std::string_view path = value;
      if (path.size() >= 2 && path[1] == ':') {
        if ((path[0] & ~0x20) != 'A' + drive) {
          return problem(name + ": " + value + " names another drive");
        }
        path.remove_prefix(2);
      }
      if (const std::optional<std::string> component = first_non_dos_component(path)) {
        return problem(name + ": " + value + ": \"" + *component + "\" is not an 8.3 name");
      }
      if (path.empty() || !dos.change_directory(letter_of(drive) + std::string(path))) {
        return problem(name + ": " + value + " is not a directory on drive " + letter_of(drive));
      }
    }
    return true;
  }

  // " (DOS_DRIVE_D=/srv/d: no such directory)" for a drive made not ready by its variable.
  std::string not_ready_detail(int drive) const {
    // The result is empty for C: when it was made from the working directory, as no variable was
    // recorded for it.
    for (const DriveVariable& variable : drive_variables_) {
      if (variable.drive == drive && !variable.ready) {
        return " (" + drive_variable_problem(variable) + ")";
      }
    }
    return "";
  }

  HostFs& fs_;
  const Environment& environment_;
  const std::string& working_directory_;
  DriveSetup setup_;
  // The HostFs root of each ready folder drive, or kImage, kEmptyImage (not ready), kNotReady,
  // kNoDrive.
  static constexpr int kEmptyImage = -4;
  static constexpr int kImage = -3;
  static constexpr int kNoDrive = -2;
  static constexpr int kNotReady = -1;
  // Has the same value as kNotReady, but the two never meet: this one is only returned by the open
  // functions, the other is only stored in roots_of_drives_.
  static constexpr int kUnusableImage = -1;  // from open_drive: not an errno
  std::array<int, kDriveCount> roots_of_drives_{};
  std::array<unsigned, kDriveCount> partitions_{};  // DOS_PARTITION_X, 0 when unset
  ImageDrives images_;
  std::array<std::unique_ptr<ImageDrive>, kDriveCount> image_drives_;
  std::vector<RootCandidate> roots_;
  // Kept apart from setup_.current_drive because setup_ has been moved into the Dos by the time
  // apply_other_directories() needs the number.
  int current_drive_ = 2;
  bool current_named_ = false;
  std::vector<DriveVariable> drive_variables_;
  // For an unusable image the mount fills this in, and open_drives() then puts the variable's name
  // and value in front.
  std::string error_;
};

}  // namespace

std::unique_ptr<Dos> set_up_host(HostFs& fs, const Environment& environment,
                                 const std::string& working_directory, std::string& error) {
  Setup setup(fs, environment, working_directory);
  return setup.run(error);
}

std::unique_ptr<Dos> set_up_process_host(HostFs& fs, std::string_view program) {
  std::string error;
  // Setup keeps references to the environment and the working directory, which is enough here
  // because it is gone before this statement ends.
  std::unique_ptr<Dos> dos =
      set_up_host(fs, process_environment(), host_working_directory(), error);
  if (dos == nullptr) {
    // The precision gives the length of the name, since a string_view need not end in a null
    // character.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 error.c_str());
    std::fflush(stderr);
  }
  return dos;
}

}  // namespace platform
