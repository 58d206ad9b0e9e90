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

}  // namespace
}  // namespace sim::test
