// The wording of set-up errors that name their cause: what is wrong with a drive variable's
// value that makes its drive not ready, why the working directory lies on no drive, and the
// variables spelled like ours in another case, which are ignored. Each is a piece of the one
// line that a host not set up prints.
#pragma once

#include <string>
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

// "; dos_drive_c is ignored (drive variables are upper case: DOS_DRIVE_C)" for each variable
// that is DOS_DRIVE_X or DOS_CWD_X in another case (other than in its letter alone, which is an
// error); "" when there is none.
std::string ignored_variables_note(const Environment& environment);

}  // namespace platform
