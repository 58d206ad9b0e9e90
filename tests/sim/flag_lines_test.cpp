// Interrupts as peripherals raise them: a level on an InterruptLine, not a write to ISPR. The
// order of entries among lines pending together, and a level still up when its handler returns.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "bare_core.h"

namespace sim::test {
namespace {

// A stand-in peripheral: one flag per line, each driving its line while set; a write to
// kClear clears the flags whose bits it holds, as an interrupt clear register does.
class FlagBlock final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40000000, kFlags = 0x0, kClear = 0x4;

  explicit FlagBlock(InterruptSink& nvic)
      : lines_{InterruptLine(nvic, exception::kFirstInterrupt), InterruptLine(nvic, exception::kFirstInterrupt + 1)} {}

  void set(unsigned line, bool up) {
    flags_ = up ? flags_ | 1u << line : flags_ & ~(1u << line);
    updateLines();
  }
  std::uint32_t flags() const { return flags_; }

  std::string name() const override { return "FLAGS"; }
  std::uint32_t base() const override { return kBase; }
  std::uint32_t read(std::uint32_t offset) override { return offset == kFlags ? flags_ : 0; }
  void write(std::uint32_t offset, std::uint32_t value, ByteEnables) override {
    if (offset == kClear) flags_ &= ~value;
    updateLines();
  }
  bool implements(std::uint32_t offset) const override { return offset == kFlags || offset == kClear; }
  void save(StateWriter& out) const override { out.put(flags_); }
  void restore(StateReader& in) override { in.get(flags_); }

 private:
  void updateLines() {
    for (unsigned line = 0; line < lines_.size(); ++line) lines_[line].set((flags_ >> line & 1u) != 0);
  }

  std::array<InterruptLine, 2> lines_;
  std::uint32_t flags_ = 0;
};

struct Edge {
  unsigned line;  // 0: IRQ0, 1: IRQ1
  bool up;
};

struct LineCase {
  const char* name;
  std::uint8_t priority0, priority1;  // IPR bytes of IRQ0 and IRQ1
  std::vector<Edge> edges;            // the flags' changes while the thread masks interrupts
  std::uint32_t forgetful;            // bit n: IRQn's handler returns once without clearing its flag
  std::vector<std::uint32_t> log;     // 0x10: IRQ0 entered, 0x20: IRQ1 entered
  std::uint32_t icpr = 0;             // ICPR0 bits written after the edges
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The thread waits with interrupts masked until the test releases it; no handler forgets its
// flag unless the test says so (kSelect).
struct FlagLines {
  BareCore core{"flag_lines"};
  FlagBlock flags{core.nvic()};

  FlagLines(std::uint8_t priority0, std::uint8_t priority1, std::uint32_t enabled) {
    core.attach(flags);
    core.write(kRelease, 0);
    core.write(kSelect, 0);
    core.runFor(kSettle);
    core.write(kIpr0, priority0 | priority1 << 8);
    core.write(kIser0, enabled);
  }
  void release() {
    core.write(kRelease, 1);
    core.runFor(kSettle);
  }
  unsigned pendingVector() { return (core.readWord(kIcsr) >> 12) & 0x1FF; }
};

class CoreInterruptLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(CoreInterruptLines, EnterInPriorityThenNumberOrderWhileTheirLevelsHold) {
  const LineCase& c = GetParam();
  FlagLines rig(c.priority0, c.priority1, 3);
  rig.core.write(kSelect, c.forgetful);
  for (const Edge& edge : c.edges) rig.flags.set(edge.line, edge.up);
  if (c.icpr != 0) rig.core.write(kIcpr0, c.icpr);
  rig.release();

  EXPECT_EQ(readLog(rig.core), c.log);
  EXPECT_EQ(rig.flags.flags(), 0u);
  EXPECT_EQ(rig.core.readWord(kIspr0) & 3u, 0u) << "nothing left pending";
  EXPECT_EQ(rig.core.reg(UC_ARM_REG_IPSR), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreInterruptLines,
    ::testing::Values(
        LineCase{"EqualPriorityLowerNumberFirst", 0, 0, {{0, true}, {1, true}}, 0, {0x10, 0x20}},
        LineCase{"EqualPriorityLowerNumberFirstThoughRaisedLast", 0, 0, {{1, true}, {0, true}}, 0, {0x10, 0x20}},
        LineCase{"MoreUrgentFirstThoughRaisedLast", 0x40, 0x20, {{0, true}, {1, true}}, 0, {0x20, 0x10}},
        LineCase{"MoreUrgentFirstRaisedFirst", 0x40, 0x20, {{1, true}, {0, true}}, 0, {0x20, 0x10}},
        LineCase{"PendingOutlivesTheLevelThatLatchedIt", 0, 0, {{1, true}, {1, false}}, 0, {0x20}},
        LineCase{"LevelStillUpAtReturnEntersAgain", 0, 0, {{0, true}}, 1, {0x10, 0x10}},
        LineCase{"ReenteredBeforeAnEqualLineOfHigherNumber", 0, 0, {{1, true}, {0, true}}, 1, {0x10, 0x10, 0x20}},
        LineCase{"ReenteredAfterTheMoreUrgent", 0x40, 0x20, {{0, true}, {1, true}}, 1, {0x20, 0x10, 0x10}},
        LineCase{"MoreUrgentReenteredFirst", 0x40, 0x20, {{0, true}, {1, true}}, 2, {0x20, 0x20, 0x10}},
        LineCase{"ClearingAHeldLinePendsItAgain", 0, 0, {{0, true}, {1, true}}, 0, {0x10, 0x20}, 3},
        LineCase{"ClearingALoweredLineCancelsIt", 0, 0, {{0, true}, {1, true}, {1, false}}, 0, {0x10}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The more urgent line is not enabled: it stays pending, and is not the candidate, until it is.
TEST(CoreInterruptLines, ALineRaisedWhileDisabledWaitsForItsEnable) {
  FlagLines rig(0x20, 0x00, 1);
  rig.flags.set(0, true);
  rig.flags.set(1, true);
  EXPECT_EQ(rig.pendingVector(), 16u);
  rig.release();
  EXPECT_EQ(readLog(rig.core), std::vector<std::uint32_t>{0x10});
  EXPECT_EQ(rig.core.readWord(kIspr0) & 3u, 2u);

  rig.core.write(kIser0, 2);
  rig.core.runFor(kSettle);
  EXPECT_EQ(readLog(rig.core), (std::vector<std::uint32_t>{0x10, 0x20}));
  EXPECT_EQ(rig.flags.flags(), 0u);
}

// Entered, a line is active and no longer pending, though its level is still up: the next
// candidate is the other line.
TEST(CoreInterruptLines, TheEnteredLineIsActiveAndTheOtherIsNext) {
  FlagLines rig(0, 0, 3);
  rig.flags.set(0, true);
  rig.flags.set(1, true);
  rig.core.write(kRelease, 1);
  ASSERT_EQ(rig.core.runTo("Irq0Handler"), StopReason::ConditionMet);
  EXPECT_EQ(rig.flags.flags(), 3u);
  EXPECT_EQ(rig.core.readWord(kIabr0) & 3u, 1u);
  EXPECT_EQ(rig.core.readWord(kIspr0) & 3u, 2u);
  EXPECT_EQ(rig.pendingVector(), 17u);
  rig.core.runFor(kSettle);
  EXPECT_EQ(readLog(rig.core), (std::vector<std::uint32_t>{0x10, 0x20}));
}

}  // namespace
}  // namespace sim::test
