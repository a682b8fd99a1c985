// The one driver of every fault sweep: an operation run once without a fault to count its
// calls, then once for each of those calls failed (a FaultPlan), first once and then from that
// call on, on a fresh fixture each time. The checks every sweep shares are made here: no run
// leaves a handle open, and every faulted run reached its failing call. What a run leaves
// behind is judged by the sweep itself, as its `problems`.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>

#include "testing/fault_plan.h"

namespace test_support {

// One run of a sweep's operation, as the sweep saw it.
struct FaultedRun {
  std::size_t calls = 0;         // the calls it made, counted as the double fails them
  bool fault_reached = false;    // the planned call was made and failed
  std::size_t open_handles = 0;  // handles still open when the run ended
  std::string problems;          // what the sweep found wrong, as "; "-ended reasons
  std::string context;           // shown after a broken run's problems: its outcome, ...
};

struct SweepTally {
  std::size_t calls = 0;   // calls of the run without a fault
  std::size_t runs = 0;    // faulted runs made
  std::size_t broken = 0;  // faulted runs with a problem
};

using FaultedRunner = std::function<FaultedRun(const test_doubles::FaultPlan& plan)>;

// Sweeps `run` (given FaultPlan::none() for the run without a fault), reporting the run without
// a fault when it has a problem, and every broken faulted run (the first few in full), as test
// failures under `name`. `spans` are the passes made (both unless a sweep says otherwise). A
// runner may also check what it ran with test assertions of its own: each run is traced with
// the call it failed.
SweepTally sweep_every_call(const std::string& name, const FaultedRunner& run,
                            std::initializer_list<test_doubles::FaultPlan::Span> spans = {
                                test_doubles::FaultPlan::Span::kOnce,
                                test_doubles::FaultPlan::Span::kFromThenOn});

}  // namespace test_support
