// Every I/O call of each operation that rewrites a user's file, failed in turn: the files end
// either as they were or complete, and the operation's result says which.
#include <gtest/gtest.h>

#include "tests/safety/rewriting_operations.h"

namespace safety {
namespace {

class FaultSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EveryFailedCallLeavesEachFileOldOrNewAsTheResultSays) {
  const SweepCounts counts = run_sweep(GetParam().make());
  EXPECT_GT(counts.runs, 0u);
}

INSTANTIATE_TEST_SUITE_P(RewritingOperations, FaultSweep, testing::ValuesIn(rewriting_operations()),
                         case_name<Sweep>);

}  // namespace
}  // namespace safety
