// The operations that rewrite a user's files, each as a sweep (fault_sweep.h): its fixture, its
// run in-process on a Dos, and the states it may leave its files in. The safety suites of every
// backend run this one table.
#pragma once

#include <vector>

#include "tests/safety/fault_sweep.h"
#include "tests/safety/named_case.h"

namespace safety {

using SweepCase = NamedCase<Sweep>;

// The start list merge, the printer table insertion, the type A and type B conversion, the
// program file deletion, the version file copy with and without its marker, and the master
// copy over three working directories.
std::vector<SweepCase> rewriting_operations();

}  // namespace safety
