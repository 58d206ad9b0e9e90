// The core's own word on handler entry and exit, below the board: every entry, tail-chain and
// return reaches the listener in order, named, at the cycle it happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bare_core.h"

namespace sim::test {
namespace {

TEST(CoreHandlerEvents, EntryTailChainPreemptionAndReturnInOrder) {
  BareCore core("interrupts");
  core.write(kRelease, 0);
  core.runFor(kSettle);
  // IRQ1 more urgent: it runs first, tail-chains into IRQ0, and preempts IRQ0 when IRQ0 pends it.
  core.write(kIpr0, 0x40 | 0x20 << 8);
  core.write(kIser0, 3);
  core.write(kIspr0, 3);
  core.write(kSelect, 0);
  core.write(kRelease, 1);
  core.runFor(kSettle);

  const std::vector<Seen> expected = {{17, "Irq1Handler", true, 0},  {17, "Irq1Handler", false, 0},
                                      {16, "Irq0Handler", true, 0},  {17, "Irq1Handler", true, 0},
                                      {17, "Irq1Handler", false, 0}, {16, "Irq0Handler", false, 0}};
  ASSERT_EQ(core.seen(), expected);
  const auto& seen = core.seen();
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                             [](const Seen& a, const Seen& b) { return a.cycle < b.cycle; }));
  EXPECT_EQ(seen[2].cycle, seen[1].cycle) << "a tail-chain enters where the return left";
  EXPECT_GT(seen[1].cycle, seen[0].cycle);
}

// The Cortex-M4's zero-wait-state figures: from the entry to the handler's first instruction,
// from the return to the interrupted one, and from a handler's return into the next handler.
TEST(CoreHandlerEvents, EntryReturnAndTailChainTakeTheCoresCycles) {
  constexpr Cycle kEntry = 12, kReturn = 12, kTailChain = 6;
  BareCore core("interrupts");
  core.write(kSelect, 0);
  core.write(kRelease, 1);
  core.runFor(kSettle);
  core.write(kIser0, 3);

  core.write(kIspr0, 2);
  ASSERT_EQ(core.runTo("Irq1Handler"), StopReason::ConditionMet);
  EXPECT_EQ(core.now() - core.seen().back().cycle, kEntry);
  ASSERT_EQ(core.runTo("spin"), StopReason::ConditionMet);
  ASSERT_FALSE(core.seen().back().entry);
  EXPECT_EQ(core.now() - core.seen().back().cycle, kReturn);

  // IRQ0 pends IRQ1, of equal priority, which waits for IRQ0's return and chains from it.
  core.write(kIspr0, 1);
  ASSERT_EQ(core.runTo("Irq1Handler"), StopReason::ConditionMet);
  ASSERT_EQ(core.seen().back(), (Seen{17, "Irq1Handler", true, 0}));
  EXPECT_EQ(core.now() - core.seen().back().cycle, kTailChain);
}

}  // namespace
}  // namespace sim::test
