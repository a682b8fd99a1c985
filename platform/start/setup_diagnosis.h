// The wording of set-up errors that name their cause: what is wrong with a drive variable's
// value that makes its drive not ready, why the working directory lies on no drive, and the
// variables spelled almost like ours, which are refused rather than ignored. Each is a piece of
// the one line that a host not set up prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/start/host_setup.h"

namespace platform {

// A DOS_DRIVE_X variable as the set-up found it.
struct DriveVariable {
  int drive = 0;  // 0 = A
  std::string value;
  bool ready = false;
  int error_number = 0;  // why it is not ready: the host's error at resolving or opening it
};

// "no such directory", "not a directory", "no permission", or the host's wording.
std::string not_ready_cause(int error_number);

// "DOS_DRIVE_C=/srv/pc/cc: no such directory"
std::string drive_variable_problem(const DriveVariable& variable);

// What follows "working directory ... is on no drive": the drives that are not ready and why,
// or else the drives there are and, when C: is not one of them, that DOS_DRIVE_C is not set.
std::string why_on_no_drive(const std::vector<DriveVariable>& drives);

// The variable of ours that `name` was meant to be: a name that is not ours but, with its ASCII
// letters upper-cased, is one of ours or one edit away from one (a character dropped, added or
// changed, or two neighbours swapped). "dos_drive_c" and "DOS_DRVE_C" mean DOS_DRIVE_C. A name
// that begins with one of our prefixes exactly (DOS_DRIVE_, DOS_CWD_, DOS_PARTITION_) is left to
// the check of its letter unless its upper-cased form is ours. nullopt for every other name.
std::optional<std::string> meant_variable(std::string_view name);

// "DOS_DRVE_C: no such variable (DOS_DRIVE_C is meant?)" for the first misspelt name; nullopt
// when there is none.
std::optional<std::string> misspelt_variable_problem(const Environment& environment);

// " (DOS_DRIVE_D is not set)": why drive D: does not exist.
std::string missing_drive_hint(int drive);

}  // namespace platform
