#include "tests/support/fault_sweep_driver.h"

#include <gtest/gtest.h>

#include <iostream>

namespace test_support {

using test_doubles::FaultPlan;

namespace {

// Enough failure messages to see a pattern; the count of broken runs says the rest.
constexpr std::size_t kReportedBrokenRuns = 8;

// Everything wrong with `run`: what the sweep found, and the checks every sweep shares.
std::string problems_of(const FaultedRun& run, bool faulted) {
  std::string why = run.problems;
  if (faulted && !run.fault_reached) {
    why += " the call was never made;";
  }
  if (run.open_handles != 0) {
    why += " " + std::to_string(run.open_handles) + " handles left open;";
  }
  return why;
}

}  // namespace

SweepTally sweep_every_call(const std::string& name, const FaultedRunner& run,
                            std::initializer_list<FaultPlan::Span> spans) {
  SweepTally tally;
  FaultedRun clean;
  {
    SCOPED_TRACE(name + ": the run without a fault");
    clean = run(FaultPlan::none());
  }
  tally.calls = clean.calls;
  EXPECT_EQ(problems_of(clean, false), "") << name << ": the run without a fault";
  EXPECT_GT(tally.calls, 0u) << name;
  for (const FaultPlan::Span span : spans) {
    const bool and_after = span == FaultPlan::Span::kFromThenOn;
    for (std::size_t n = 1; n <= tally.calls; ++n) {
      FaultedRun faulted;
      {
        SCOPED_TRACE(name + ": call " + std::to_string(n) + (and_after ? " and after" : ""));
        faulted = run(FaultPlan{n, span});
      }
      ++tally.runs;
      const std::string why = problems_of(faulted, true);
      if (why.empty()) {
        continue;
      }
      ++tally.broken;
      if (tally.broken <= kReportedBrokenRuns) {
        ADD_FAILURE() << name << ": call " << n << (and_after ? " and after" : "")
                      << " failed:" << why << faulted.context;
      }
    }
  }
  EXPECT_EQ(tally.broken, 0u) << name << ": broken runs out of " << tally.runs;
  std::cout << "[ sweep    ] " << name << ": " << tally.calls << " calls, " << tally.runs
            << " faulted runs, " << tally.broken << " broken\n";
  return tally;
}

}  // namespace test_support
