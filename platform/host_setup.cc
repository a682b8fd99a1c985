#include "platform/host_setup.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/directory_listing.h"
#include "platform/dos_path.h"
#include "platform/setup_diagnosis.h"

extern char** environ;

namespace platform {

namespace {

constexpr std::string_view kDrivePrefix = "DOS_DRIVE_";
constexpr std::string_view kDirectoryPrefix = "DOS_CWD_";

// The drive of a variable "PREFIXX" (0 = A); -1 when `name` is not `prefix` and one upper-case
// letter.
int drive_of_variable(const std::string& name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 1) {
    return -1;
  }
  const char letter = name.back();
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

std::string letter_of(int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ':';
}

std::optional<std::string> canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return std::nullopt;
  }
  return std::string(resolved);
}

std::string absolute_against(const std::string& value, const std::string& working_directory) {
  return value.front() == '/' ? value : working_directory + '/' + value;
}

// The host path of `inner` below `outer` ("" when equal); nullopt when it is not inside.
std::optional<std::string> path_below(const std::string& outer, const std::string& inner) {
  if (inner == outer) {
    return std::string();
  }
  const std::string prefix = outer == "/" ? outer : outer + '/';
  if (!inner.starts_with(prefix)) {
    return std::nullopt;
  }
  return inner.substr(prefix.size());
}

struct RootCandidate {
  int drive = -1;
  std::string canonical_root;
};

class Setup {
 public:
  Setup(HostFs& fs, const Environment& environment, const std::string& working_directory)
      : fs_(fs), environment_(environment), working_directory_(working_directory) {}

  std::unique_ptr<Dos> run(std::string& error) {
    if (!check_variable_names() || !open_drives() || !find_current_drive()) {
      error = error_ + ignored_variables_note(environment_);
      return nullptr;
    }
    auto dos = std::make_unique<Dos>(fs_, setup_);
    if (!apply_other_directories(*dos)) {
      error = error_ + ignored_variables_note(environment_);
      return nullptr;
    }
    return dos;
  }

 private:
  bool problem(std::string text) {
    error_ = std::move(text);
    return false;
  }

  bool check_variable_names() {
    for (const auto& [name, value] : environment_) {
      if (name.starts_with(kDrivePrefix) && drive_of_variable(name, kDrivePrefix) < 0) {
        return problem(name + ": not a drive variable (DOS_DRIVE_A to DOS_DRIVE_Z)");
      }
      if (name.starts_with(kDirectoryPrefix) && drive_of_variable(name, kDirectoryPrefix) < 0) {
        return problem(name + ": not a drive variable (DOS_CWD_A to DOS_CWD_Z)");
      }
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
      const int error_number = open_drive(drive, absolute_against(value, working_directory_));
      drive_variables_.push_back({drive, value, error_number == 0, error_number});
    }
    if (!any) {
      open_drive(2, working_directory_);
    }
    return true;
  }

  // 0, or the host's error that makes the drive not ready.
  int open_drive(int drive, const std::string& host_path) {
    DriveSetup::Drive& entry = setup_.drives[static_cast<std::size_t>(drive)];
    entry.exists = true;
    std::optional<std::string> root = canonical(host_path);
    if (!root) {
      return errno;
    }
    int root_id = -1;
    if (!fs_.open_root(*root, root_id)) {
      return fs_.last_errno();
    }
    entry.ready = true;
    entry.root = root_id;
    roots_.push_back({drive, *root});
    return 0;
  }

  bool find_current_drive() {
    std::optional<std::string> working = canonical(working_directory_);
    if (!working) {
      return problem("working directory " + working_directory_ + " cannot be resolved");
    }
    const RootCandidate* deepest = nullptr;
    std::string below;
    for (const RootCandidate& candidate : roots_) {
      std::optional<std::string> inside = path_below(candidate.canonical_root, *working);
      if (inside && (deepest == nullptr ||
                     candidate.canonical_root.size() > deepest->canonical_root.size())) {
        deepest = &candidate;
        below = *inside;
      }
    }
    if (deepest == nullptr) {
      return problem("working directory " + *working + " is on no drive" +
                     (drive_variables_.empty() ? "" : ": " + why_on_no_drive(drive_variables_)));
    }
    setup_.current_drive = deepest->drive;
    return directory_in_dos_form(*working, deepest->drive, below);
  }

  // Every host directory from the root down to the working directory must be an entry DOS
  // sees under that very host name.
  bool directory_in_dos_form(const std::string& working, int drive, const std::string& below) {
    const int root = setup_.drives[static_cast<std::size_t>(drive)].root;
    std::vector<std::string> dos;
    std::string host_path;
    std::size_t start = 0;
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
        if (entry.host_name == host_name) {
          found = &entry;
        }
      }
      if (found == nullptr || found->kind != HostKind::kDirectory) {
        return problem("working directory " + working + ": \"" + host_name +
                       "\" is not a DOS directory name");
      }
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
      if (drive < 0 || drive == setup_.current_drive) {
        continue;
      }
      const DriveSetup::Drive& entry = setup_.drives[static_cast<std::size_t>(drive)];
      if (!entry.exists) {
        return problem(name + ": drive " + letter_of(drive) + " does not exist");
      }
      if (!entry.ready) {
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
      if (path.empty() || !dos.change_directory(letter_of(drive) + std::string(path))) {
        return problem(name + ": " + value + " is not a directory on drive " + letter_of(drive));
      }
    }
    return true;
  }

  // " (DOS_DRIVE_D=/srv/d: no such directory)" for a drive made not ready by its variable.
  std::string not_ready_detail(int drive) const {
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
  std::vector<RootCandidate> roots_;
  std::vector<DriveVariable> drive_variables_;
  std::string error_;
};

// The process environment as name and value.
Environment process_environment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    const char* equals = std::strchr(text, '=');
    if (equals != nullptr) {
      environment[std::string(text, equals)] = std::string(equals + 1);
    }
  }
  return environment;
}

// "" when the working directory cannot be had; set-up then reports it.
std::string host_working_directory() {
  std::vector<char> buffer(PATH_MAX);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    return std::string();
  }
  return std::string(buffer.data());
}

}  // namespace

std::unique_ptr<Dos> set_up_host(HostFs& fs, const Environment& environment,
                                 const std::string& working_directory, std::string& error) {
  Setup setup(fs, environment, working_directory);
  return setup.run(error);
}

std::unique_ptr<Dos> set_up_process_host(HostFs& fs, std::string_view program) {
  std::string error;
  std::unique_ptr<Dos> dos =
      set_up_host(fs, process_environment(), host_working_directory(), error);
  if (dos == nullptr) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 error.c_str());
    std::fflush(stderr);
  }
  return dos;
}

}  // namespace platform
