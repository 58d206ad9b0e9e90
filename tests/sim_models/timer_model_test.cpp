#include <gtest/gtest.h>

#include "model_test_support.h"
#include "sim/timer_model.h"

namespace sim {
namespace {

using namespace tm4c123::timer;
using sim::testing::RecordingSink;
using sim::testing::runTo;

constexpr unsigned kTimer0A = 35;
constexpr unsigned kTimer1A = 37;

class Timers : public ::testing::Test {
 protected:
  VirtualClock clock;
  RecordingSink sink{clock};
  TimerModel timer0{"TIMER0", 0x40030000, 0, kTimer0A, clock, sink};
  TimerModel timer1{"TIMER1", 0x40031000, 1, kTimer1A, clock, sink};

  // The order the device ROM uses: stop, configure, load, unmask, start.
  static void start(TimerModel& timer, std::uint32_t load, std::uint32_t mode = tamr::PERIODIC) {
    timer.write(CTL, 0);
    timer.write(CFG, cfg::CFG_32BIT);
    timer.write(TAMR, mode);
    timer.write(TAILR, load);
    timer.write(IMR, interrupt::TATO);
    timer.write(CTL, ctl::TAEN);
  }
  // Cycles at which the line rose, acknowledging each time-out as a handler would.
  std::vector<Cycle> serviceUntil(TimerModel& timer, unsigned line, Cycle until) {
    std::vector<Cycle> rises;
    while (clock.now() < until) {
      const auto next = clock.nextEventAt();
      if (!next || *next > until) break;
      runTo(clock, *next);
      if (sink.asserted(line)) {
        rises.push_back(clock.now());
        timer.write(ICR, interrupt::TATO);
      }
    }
    return rises;
  }
};

TEST_F(Timers, FirstTimeoutAfterLoadCyclesThenEveryLoadPlusOne) {
  clock.advanceTo(10);
  start(timer0, 1000);
  EXPECT_EQ(timer0.read(TAV), 1000u);
  runTo(clock, 510);
  EXPECT_EQ(timer0.read(TAV), 500u);
  EXPECT_EQ(timer0.read(TAR), 500u);

  const auto rises = serviceUntil(timer0, kTimer0A, 3020);
  EXPECT_EQ(rises, (std::vector<Cycle>{1010, 2011, 3012}));
  EXPECT_EQ(timer0.timeouts(), 3u);
  runTo(clock, 3014);
  EXPECT_EQ(timer0.read(TAV), 999u);
}

TEST_F(Timers, CounterAtTheTimeoutCycleAndAfterTheReload) {
  start(timer0, 100);
  runTo(clock, 100);
  EXPECT_EQ(timer0.read(TAV), 0u);
  EXPECT_EQ(timer0.timeouts(), 1u);
  runTo(clock, 101);
  EXPECT_EQ(timer0.read(TAV), 100u);
}

TEST_F(Timers, InterruptLineFollowsRawStatusAndMask) {
  start(timer0, 100);
  timer0.write(IMR, 0);
  runTo(clock, 100);
  EXPECT_EQ(timer0.read(RIS), interrupt::TATO);
  EXPECT_EQ(timer0.read(MIS), 0u);
  EXPECT_FALSE(sink.asserted(kTimer0A));

  timer0.write(IMR, interrupt::TATO);
  EXPECT_TRUE(sink.asserted(kTimer0A));
  EXPECT_EQ(timer0.read(MIS), interrupt::TATO);
  timer0.write(ICR, interrupt::TATO);
  EXPECT_FALSE(sink.asserted(kTimer0A));
  EXPECT_EQ(timer0.read(RIS), 0u);

  runTo(clock, 200);
  EXPECT_FALSE(sink.asserted(kTimer0A));
  runTo(clock, 201);
  EXPECT_TRUE(sink.asserted(kTimer0A));
}

TEST_F(Timers, StatusIsCurrentEvenBeforeTheEventRuns) {
  start(timer0, 100);
  clock.advanceTo(350);  // time moved on, events not yet fired
  EXPECT_EQ(timer0.value(), 100u - (350u - 303u));
  EXPECT_EQ(timer0.read(RIS), interrupt::TATO);
  EXPECT_EQ(timer0.timeouts(), 3u);  // 100, 201, 302
  EXPECT_EQ(timer0.read(TAV), 100u - (350u - 303u));
}

TEST_F(Timers, DisableFreezesAndEnableCountsOnFromThere) {
  start(timer0, 1000);
  runTo(clock, 1500);  // one time-out at 1000, reloaded at 1001
  timer0.write(ICR, interrupt::TATO);
  timer0.write(CTL, 0);
  const std::uint32_t frozen = timer0.read(TAV);
  EXPECT_EQ(frozen, 501u);
  EXPECT_FALSE(clock.nextEventAt().has_value());

  runTo(clock, 10'000);
  EXPECT_EQ(timer0.timeouts(), 1u);
  EXPECT_EQ(timer0.read(TAV), frozen);
  EXPECT_FALSE(sink.asserted(kTimer0A));

  timer0.write(CTL, ctl::TAEN);
  const auto rises = serviceUntil(timer0, kTimer0A, 12'000);
  EXPECT_EQ(rises, (std::vector<Cycle>{10'000 + frozen, 10'000 + frozen + 1001}));
}

// Stopped on the cycle of a time-out, the counter keeps the reload it was about to take, so
// the restart counts a whole period instead of timing out again at once.
TEST_F(Timers, StoppedOnTheTimeoutCycleRestartsFromTheReload) {
  start(timer0, 1000);
  runTo(clock, 1000);
  ASSERT_EQ(timer0.timeouts(), 1u);
  timer0.write(ICR, interrupt::TATO);
  timer0.write(CTL, 0);
  timer0.write(CTL, ctl::TAEN);
  const auto rises = serviceUntil(timer0, kTimer0A, 2500);
  EXPECT_EQ(rises, (std::vector<Cycle>{2000}));
  EXPECT_EQ(timer0.timeouts(), 2u);
}

TEST_F(Timers, TwoTimersRunIndependently) {
  start(timer0, 16'000);
  start(timer1, 8'000);
  runTo(clock, 48'003);
  EXPECT_EQ(timer0.timeouts(), 3u);  // 16000, 32001, 48002
  EXPECT_EQ(timer1.timeouts(), 5u);  // 8000, 16001, 24002, 32003, 40004
  EXPECT_TRUE(sink.asserted(kTimer0A));
  EXPECT_TRUE(sink.asserted(kTimer1A));

  timer1.write(ICR, interrupt::TATO);
  EXPECT_FALSE(sink.asserted(kTimer1A));
  EXPECT_TRUE(sink.asserted(kTimer0A));
  timer1.write(CTL, 0);
  runTo(clock, 100'000);
  EXPECT_EQ(timer1.timeouts(), 5u);
  EXPECT_EQ(timer0.timeouts(), 6u);  // ... 64003, 80004, 96005
}

TEST_F(Timers, LoadWrittenWhileRunning) {
  start(timer0, 1000);
  runTo(clock, 400);
  timer0.write(TAILR, 50);  // loads the counter at once
  runTo(clock, 449);
  EXPECT_EQ(timer0.timeouts(), 0u);
  runTo(clock, 450);
  EXPECT_EQ(timer0.timeouts(), 1u);

  start(timer1, 1000, tamr::PERIODIC | tamr::TAILD);
  runTo(clock, 800);  // timer 1 started at 450
  timer1.write(TAILR, 50);  // waits for the next time-out
  runTo(clock, 1449);
  EXPECT_EQ(timer1.timeouts(), 0u);
  runTo(clock, 1450);
  EXPECT_EQ(timer1.timeouts(), 1u);
  runTo(clock, 1501);
  EXPECT_EQ(timer1.timeouts(), 2u);
}

TEST_F(Timers, OneShotTimesOutOnceAndStops) {
  start(timer0, 300, tamr::ONE_SHOT);
  runTo(clock, 10'000);
  EXPECT_EQ(timer0.timeouts(), 1u);
  EXPECT_EQ(timer0.read(CTL) & ctl::TAEN, 0u);
  EXPECT_EQ(timer0.read(TAV), 300u);
  EXPECT_TRUE(sink.asserted(kTimer0A));
}

TEST_F(Timers, UnmodelledConfigurationsDoNotCount) {
  timer0.write(CFG, 0x4);  // split 16-bit halves
  timer0.write(TAMR, tamr::PERIODIC);
  timer0.write(TAILR, 100);
  timer0.write(CTL, ctl::TAEN);
  runTo(clock, 1000);
  EXPECT_EQ(timer0.timeouts(), 0u);
  EXPECT_EQ(timer0.read(CFG), 0x4u);
  EXPECT_EQ(timer0.read(0x0FC), 0u);  // unknown offset
}

// A reset stops a running, interrupting timer: registers at their power-on values, the line
// low, no time-out pending; it counts again only when started again.
TEST_F(Timers, ResetStopsTheTimerAndLowersItsLine) {
  start(timer0, 1000);
  runTo(clock, 1500);
  ASSERT_TRUE(sink.asserted(kTimer0A));
  timer0.reset();
  EXPECT_FALSE(sink.asserted(kTimer0A));
  EXPECT_FALSE(clock.nextEventAt()) << "no time-out left scheduled";
  for (std::uint32_t offset : {CFG, TAMR, CTL, IMR, RIS, MIS}) EXPECT_EQ(timer0.read(offset), 0u) << offset;
  EXPECT_EQ(timer0.read(TAILR), COUNTER_RESET);
  EXPECT_EQ(timer0.read(TAV), COUNTER_RESET);
  const std::uint64_t before = timer0.timeouts();
  runTo(clock, 5000);
  EXPECT_EQ(timer0.timeouts(), before);

  start(timer0, 100);
  runTo(clock, 5101);
  EXPECT_TRUE(sink.asserted(kTimer0A));
}

}  // namespace
}  // namespace sim
