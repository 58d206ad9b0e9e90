// Blocks are priced once from their bytes; code that can change under the same address and
// length (in SRAM) is priced as it is when it runs.
#include <gtest/gtest.h>

#include "core_test_support.h"

namespace sim::test {
namespace {

Cycle cyclesBetween(Simulator& simulator, const char* from, const char* to) {
  EXPECT_EQ(simulator.runUntilPc(symbolOf(simulator, from), kSettle).reason, StopReason::ConditionMet);
  const Cycle start = simulator.now();
  EXPECT_EQ(simulator.runUntilPc(symbolOf(simulator, to), kSettle).reason, StopReason::ConditionMet);
  return simulator.now() - start;
}

TEST(CodePricing, RewrittenSramCodeCostsWhatItNowHolds) {
  Simulator simulator;
  simulator.loadElf(programPath("sram_code"));
  const Cycle cheap = cyclesBetween(simulator, "first_call", "after_first");
  EXPECT_EQ(simulator.reg(UC_ARM_REG_R0), 2u);
  const Cycle dear = cyclesBetween(simulator, "second_call", "after_second");
  // movs, movs, bx lr against udiv, bx lr: the call and both refills are the same.
  EXPECT_EQ(dear - cheap, Cycle{(7 + 1) - (1 + 1 + 1)});
  // The engine ran the new code, not its translation of the old: r0 / 1 leaves the routine's
  // address in r0, where the old one would have left 2.
  EXPECT_EQ(simulator.reg(UC_ARM_REG_R0), symbolOf(simulator, "dear"));
}

}  // namespace
}  // namespace sim::test
