// The core's own timers and trace: SysTick's count and COUNTFLAG, its exception, the DWT's
// cycle counter against the cycles the model charges, the ITM's stimulus ports and the
// system reset request.
#include <string>
#include <vector>

#include "core_test_support.h"
#include "debug_blocks.h"
#include "sim/board_observer.h"
#include "systick_model.h"

namespace sim::test {
namespace {

namespace scs = tm4c123::scs;

constexpr std::uint32_t kEnable = scs::stctrl::ENABLE, kProcessorClock = scs::stctrl::CLK_SRC;

struct SysTickRig {
  VirtualClock clock;
  unsigned pends = 0;
  SysTickModel sysTick{clock, [this](std::uint32_t) { return clock.now(); }, [this] { ++pends; }};

  // STRELOAD, STCURRENT cleared, then STCTRL at cycle 0.
  explicit SysTickRig(std::uint32_t control, std::uint32_t reload = 9) {
    sysTick.write(scs::STRELOAD, reload);
    sysTick.write(scs::STCURRENT, 0);
    sysTick.write(scs::STCTRL, control);
  }
  void runTo(Cycle at) {
    clock.advanceTo(at);
    clock.runDue();
  }
  bool countFlag() { return (sysTick.read(scs::STCTRL) & scs::stctrl::COUNT) != 0; }
};

struct CountCase {
  const char* name;
  std::uint32_t control;
  Cycle at;
  std::uint32_t value;  // STCURRENT
  bool countFlag;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class SysTickCount : public ::testing::TestWithParam<CountCase> {};

// Enabled from 0 with a reload of 9: the first clock loads 9, the tenth reaches 0.
TEST_P(SysTickCount, FollowsTheClockItCounts) {
  const CountCase& c = GetParam();
  SysTickRig rig(c.control);
  rig.runTo(c.at);
  EXPECT_EQ(rig.sysTick.peek(scs::STCURRENT), c.value);
  EXPECT_EQ(rig.countFlag(), c.countFlag);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysTickCount,
    ::testing::Values(CountCase{"LoadsTheReloadOnItsFirstClock", kEnable | kProcessorClock, 1, 9, false},
                      CountCase{"OneBeforeZero", kEnable | kProcessorClock, 9, 1, false},
                      CountCase{"ZeroSetsCountFlag", kEnable | kProcessorClock, 10, 0, true},
                      CountCase{"ReloadsAfterZero", kEnable | kProcessorClock, 11, 9, true},
                      CountCase{"SecondPeriod", kEnable | kProcessorClock, 25, 5, true},
                      CountCase{"AlternateClockIsAQuarter", kEnable, 39, 1, false},
                      CountCase{"AlternateClockZero", kEnable, 40, 0, true},
                      CountCase{"StoppedHolds", kProcessorClock, 1000, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SysTickCountFlag, AReadOfControlOrAWriteOfCurrentClearsIt) {
  SysTickRig rig(kEnable | kProcessorClock);
  rig.runTo(10);
  EXPECT_NE(rig.sysTick.peek(scs::STCTRL) & scs::stctrl::COUNT, 0u) << "peek leaves it";
  EXPECT_TRUE(rig.countFlag());
  EXPECT_FALSE(rig.countFlag()) << "the read cleared it";
  rig.runTo(20);
  EXPECT_TRUE(rig.countFlag()) << "the next zero sets it again";
  rig.runTo(30);
  rig.sysTick.write(scs::STCURRENT, 1234);
  EXPECT_EQ(rig.sysTick.peek(scs::STCURRENT), 0u);
  EXPECT_FALSE(rig.countFlag());
  rig.runTo(31);
  EXPECT_EQ(rig.sysTick.peek(scs::STCURRENT), 9u) << "reloaded on the clock after the write";
}

TEST(SysTickCountFlag, StoppingKeepsTheCountAndTheFlag) {
  SysTickRig rig(kEnable | kProcessorClock);
  rig.runTo(14);
  rig.sysTick.write(scs::STCTRL, kProcessorClock);
  rig.runTo(500);
  EXPECT_EQ(rig.sysTick.peek(scs::STCURRENT), 6u);
  EXPECT_TRUE(rig.countFlag());
  EXPECT_EQ(rig.pends, 0u);
}

TEST(SysTickInterrupt, PendsAtEachZeroOnlyWithInten) {
  SysTickRig quiet(kEnable | kProcessorClock);
  quiet.runTo(100);
  EXPECT_EQ(quiet.pends, 0u);
  SysTickRig loud(kEnable | kProcessorClock | scs::stctrl::INTEN);
  loud.runTo(9);
  EXPECT_EQ(loud.pends, 0u);
  loud.runTo(10);
  EXPECT_EQ(loud.pends, 1u);
  loud.runTo(100);
  EXPECT_EQ(loud.pends, 10u);
  EXPECT_TRUE(loud.sysTick.interrupts());
}

// The thread sleeps in wfi, so each entry comes at its zero exactly; the handler reads CYCCNT.
TEST(SysTickException, IsTakenEveryReloadPlusOneCycles) {
  Simulator simulator;
  loadCase(simulator, "core_timing", 2);
  ASSERT_EQ(simulator.runFor(10'500).reason, StopReason::TimeUp);
  const std::vector<std::uint32_t> log = readLog(simulator);
  ASSERT_EQ(log.size(), 10u);
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i] - log[i - 1], 1000u) << "entry " << i;
  EXPECT_GT(simulator.sleepCycles(), 9000u);
}

// The poll is skipped to each zero (STCTRL holds between SysTick's events) and sees it at the
// pass that would have: the same as a run that looks at every block (a condition to check
// keeps the core from skipping anything).
TEST(SysTickCountFlag, APollSkippedToEachZeroSeesItOnTime) {
  constexpr Cycle kRun = 5 * 16'000 + kSettle;
  Simulator skipping, stepping;
  loadCase(skipping, "core_timing", 6);
  loadCase(stepping, "core_timing", 6);
  ASSERT_EQ(skipping.runFor(kRun).reason, StopReason::TimeUp);
  ASSERT_EQ(stepping.runUntil([] { return false; }, kRun).reason, StopReason::TimeUp);
  const std::vector<std::uint32_t> log = readLog(skipping);
  ASSERT_EQ(log.size(), 5u);
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i] - log[i - 1], 16'000u) << "zero " << i;
  EXPECT_EQ(readLog(stepping), log);
  EXPECT_EQ(skipping.instructions(), stepping.instructions());
  EXPECT_LT(skipping.engineRuns(), 20u);
}

// Mid-period: the count, the next zero's event and CYCCNT come back with the board.
TEST(SysTickException, ARestoredBoardGoesOnWithTheSamePeriod) {
  Simulator first;
  loadCase(first, "core_timing", 2);
  ASSERT_EQ(first.runFor(3'500).reason, StopReason::TimeUp);
  const std::vector<std::uint8_t> state = first.saveState();
  ASSERT_EQ(first.runFor(4'000).reason, StopReason::TimeUp);
  Simulator second;
  loadCase(second, "core_timing", 2);
  second.restoreState(state);
  ASSERT_EQ(second.runFor(4'000).reason, StopReason::TimeUp);
  EXPECT_EQ(readLog(second), readLog(first));
  EXPECT_EQ(readLog(second).size(), 7u);
}

struct PriorityCase {
  const char* name;
  std::uint32_t select;
  std::vector<std::uint32_t> handlerLog;  // before ICSR
  bool stillPending;
};

void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

class SysTickPriority : public ::testing::TestWithParam<PriorityCase> {};

// PENDSTSET with BASEPRI 0x40: SHPR3 decides whether the exception preempts.
TEST_P(SysTickPriority, ComesFromShpr3) {
  const PriorityCase& c = GetParam();
  Simulator simulator;
  loadCase(simulator, "core_timing", c.select);
  ASSERT_EQ(simulator.runFor(kSettle).reason, StopReason::TimeUp);
  std::vector<std::uint32_t> log = readLog(simulator);
  ASSERT_EQ(log.size(), c.handlerLog.size() + 1);
  const std::uint32_t icsr = log.back();
  log.pop_back();
  EXPECT_EQ(log, c.handlerLog);
  EXPECT_EQ((icsr & scs::icsr::PENDSTSET) != 0, c.stillPending);
  EXPECT_EQ(icsr >> scs::icsr::VECTPENDING_SHIFT & 0x1FF, c.stillPending ? 15u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SysTickPriority,
                         ::testing::Values(PriorityCase{"BelowBasepriWaits", 3, {}, true},
                                           PriorityCase{"AboveBasepriPreempts", 4, {0xB0}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// From the start of the first read to the start of the second: a countdown of 100 passes
// (skipped by the core, 2 + 2 + 1 + 98 x 3 + 2) and ten passes of two pipelined loads
// (2 + 1 + 1 + 1 + 1, a refill, then 2 + 1 + 1 + 1 with a refill but for the last).
TEST(CycleCounter, ReadsAroundALoopGiveTheCyclesCharged) {
  Simulator simulator;
  loadCase(simulator, "core_timing", 1);
  ASSERT_EQ(simulator.runFor(kSettle).reason, StopReason::TimeUp);
  EXPECT_EQ(readLog(simulator), (std::vector<std::uint32_t>{301, 60}));
}

struct CounterCase {
  const char* name;
  bool traceEnabled;
  std::uint32_t control;
  bool counts;
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class CycleCounterGate : public ::testing::TestWithParam<CounterCase> {};

TEST_P(CycleCounterGate, RunsOnlyWithTrcenaAndCyccntena) {
  const CounterCase& c = GetParam();
  Cycle now = 100;
  CoreDebugModel coreDebug;
  DwtModel dwt(coreDebug);
  dwt.connect({[&now](std::uint32_t) { return now; }, [] { return Cycle{0}; }, [] { return Cycle{0}; }});
  coreDebug.write(scs::DEMCR, c.traceEnabled ? scs::demcr::TRCENA : 0);
  dwt.write(tm4c123::dwt::CTRL, c.control, kWholeWord);
  dwt.write(tm4c123::dwt::CYCCNT, 0xFFFFFFF0, kWholeWord);
  now += 0x20;
  EXPECT_EQ(dwt.read(tm4c123::dwt::CYCCNT), c.counts ? 0x10u : 0xFFFFFFF0u) << "it wraps at 32 bits";
  coreDebug.write(scs::DEMCR, 0);
  now += 0x20;
  EXPECT_EQ(dwt.read(tm4c123::dwt::CYCCNT), c.counts ? 0x10u : 0xFFFFFFF0u) << "TRCENA cleared stops it";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CycleCounterGate,
    ::testing::Values(CounterCase{"Both", true, tm4c123::dwt::ctrl::CYCCNTENA, true},
                      CounterCase{"NoTrace", false, tm4c123::dwt::ctrl::CYCCNTENA, false},
                      CounterCase{"NotEnabled", true, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

class BoardEvents final : public BoardObserver {
 public:
  void onItm(const ItmWrite& write) override {
    for (unsigned i = 0; i < write.bytes; ++i) text += static_cast<char>(write.value >> (8 * i));
    lastItm = write.cycle;
  }
  void onBoardReset(Cycle cycle) override { resets.push_back(cycle); }
  std::string text;
  Cycle lastItm = 0;
  std::vector<Cycle> resets;
};

// The reset repaints SRAM below the stack, SELECT with it: the program comes up again in its
// first case and prints through port 0 (port 1 stays closed).
TEST(SystemResetRequest, ResetsTheBoardAndTheProgramStartsAgain) {
  Simulator simulator;
  BoardEvents events;
  const Subscription subscription = simulator.subscribe(events);
  loadCase(simulator, "core_timing", 5);
  ASSERT_EQ(simulator.runFor(5 * kSettle).reason, StopReason::TimeUp);
  ASSERT_EQ(events.resets.size(), 1u);
  EXPECT_LT(events.resets[0], 100u);
  EXPECT_EQ(events.text, "ITM port 0\n");
  EXPECT_GT(events.lastItm, events.resets[0]);
}

}  // namespace
}  // namespace sim::test
