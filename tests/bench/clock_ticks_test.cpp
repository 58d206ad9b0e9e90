// The two tick handlers on the bench: console bytes through the fake UART, LED writes and
// phase-bit accesses through the fake register seam.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/device.h"
#include "timers/timers.h"
#include "utils/uartstdio.h"

namespace {

const std::string kBannerOnWire = "\x1b[2J\x1b[HPendravine\r\n";

std::string statusLine(int one, int two) {
  return "\rT1: " + std::to_string(one) + "  T2: " + std::to_string(two) + "\x1b[K";
}

std::string diff(const std::vector<fake::Call>& recorded, const std::vector<fake::Call>& expected) {
  return "recorded:\n" + fake::describe(recorded) + "expected:\n" + fake::describe(expected);
}

// Firmware globals outlive each test: every test starts from the load-image values.
class clock_ticks : public ::testing::Test {
 protected:
  clock_ticks() {
    cOne = 4000;
    cTwo = 4000;
    TurnOffCone = 0;
    TurnOffCtwo = 0;
    g_ui32Flags = 0;
    UARTStdioConfig(0, 115200, 16000000);
    platform.clearCalls();
  }

  std::string halfSecondTick() {
    const std::size_t before = wire().size();
    Timer1IntHandler();
    return wire().substr(before);
  }
  const std::string& wire() const { return platform.transmitted(UART0_BASE); }

  fake::Platform platform;
};

TEST_F(clock_ticks, SequenceFromTheStartValuesWithPauses) {
  struct Tick {
    std::int32_t pauseOne, pauseTwo;
    int firstOne, firstTwo, secondOne, secondTwo;
  };
  // The second line of a tick stays in view, so it shows the counters as the tick leaves them.
  const Tick ticks[] = {
      {0, 0, 4000, 3999, 3999, 3999},
      {0, 0, 3999, 3998, 3998, 3998},
      {0, 1, 3998, 3998, 3997, 3998},  // clock two paused
      {1, 0, 3997, 3997, 3997, 3997},  // clock one paused
      {1, 1, 3997, 3997, 3997, 3997},  // both paused: still a full redraw
      {2, 2, 3997, 3996, 3996, 3996},  // only the value 1 pauses
      {0, -1, 3996, 3995, 3995, 3995},
  };
  int n = 0;
  for (const Tick& t : ticks) {
    SCOPED_TRACE("tick " + std::to_string(++n));
    TurnOffCone = t.pauseOne;
    TurnOffCtwo = t.pauseTwo;
    EXPECT_EQ(halfSecondTick(), kBannerOnWire + statusLine(t.firstOne, t.firstTwo) +
                                    statusLine(t.secondOne, t.secondTwo));
    EXPECT_EQ(cOne, t.secondOne);
    EXPECT_EQ(cTwo, t.secondTwo);
    EXPECT_EQ(TurnOffCone, t.pauseOne) << "the tick only reads the flags";
    EXPECT_EQ(TurnOffCtwo, t.pauseTwo);
  }
}

TEST_F(clock_ticks, CountersGoOnBelowZero) {
  const struct {
    std::int32_t one, two;
    std::string bytes;
  } cases[] = {
      {5, 0, statusLine(5, -1) + statusLine(4, -1)},
      {0, 7, statusLine(0, 6) + statusLine(-1, 6)},
      {0, 0, statusLine(0, -1) + statusLine(-1, -1)},
      {-99, -100, statusLine(-99, -101) + statusLine(-100, -101)},
      {1000, 1000, statusLine(1000, 999) + statusLine(999, 999)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.one) + ", " + std::to_string(c.two));
    cOne = c.one;
    cTwo = c.two;
    EXPECT_EQ(halfSecondTick(), kBannerOnWire + c.bytes);
    EXPECT_EQ(cOne, c.one - 1);
    EXPECT_EQ(cTwo, c.two - 1);
  }
}

TEST_F(clock_ticks, LineInViewMatchesTheCountersThroughTheWholeGame) {
  for (int tick = 1; tick <= 4010; ++tick) {
    const std::string bytes = halfSecondTick();
    const std::string last = statusLine(cOne, cTwo);
    ASSERT_EQ(bytes.substr(bytes.size() - last.size()), last) << "tick " << tick;
  }
  EXPECT_EQ(cOne, -10);
  EXPECT_EQ(cTwo, -10);
}

TEST_F(clock_ticks, HalfSecondTickRedrawsWithInterruptsMasked) {
  g_ui32Flags = 0x1;
  Timer1IntHandler();
  const std::vector<fake::Call> expected = {
      {"ROM_TimerIntClear", {TIMER1_BASE, TIMER_TIMA_TIMEOUT}},
      {"bitBandRead", {1}},
      {"bitBandWrite", {1, 1}},
      {"write32", {GPIO_PORTF_BASE + (GPIO_PIN_2 << 2), 0x06}},
      {"ROM_IntMasterDisable", {}},
      {"UART bytes", {static_cast<std::uint32_t>(kBannerOnWire.size() + 2 * statusLine(4000, 3999).size())}},
      {"ROM_IntMasterEnable", {}},
  };
  const auto recorded = fake::withOutputCollapsed(platform.calls());
  EXPECT_EQ(recorded, expected) << diff(recorded, expected);
  EXPECT_EQ(g_ui32Flags, 0x3u) << "bit 0 belongs to the other tick";
}

TEST_F(clock_ticks, OneSecondTickOnlyBlinks) {
  g_ui32Flags = 0x2;
  Timer0IntHandler();
  const std::vector<fake::Call> expected = {
      {"ROM_TimerIntClear", {TIMER0_BASE, TIMER_TIMA_TIMEOUT}},
      {"bitBandRead", {0}},
      {"bitBandWrite", {0, 1}},
      {"write32", {GPIO_PORTF_BASE + (GPIO_PIN_1 << 2), 0x06}},
  };
  EXPECT_EQ(platform.calls(), expected) << diff(platform.calls(), expected);
  EXPECT_EQ(g_ui32Flags, 0x3u) << "bit 1 belongs to the other tick";
  EXPECT_EQ(cOne, 4000);
  EXPECT_EQ(cTwo, 4000);
}

TEST_F(clock_ticks, LedsFollowTheirPhaseBits) {
  enum Handler { kOneSecond, kHalfSecond };
  const struct {
    Handler handler;
    std::uint32_t address, value;
    std::uint8_t pins;  // port F outputs afterwards
  } steps[] = {
      {kOneSecond, GPIO_PORTF_BASE + (GPIO_PIN_1 << 2), 2, 0x02},
      {kHalfSecond, GPIO_PORTF_BASE + (GPIO_PIN_2 << 2), 6, 0x06},
      {kHalfSecond, GPIO_PORTF_BASE + (GPIO_PIN_2 << 2), 2, 0x02},
      {kOneSecond, GPIO_PORTF_BASE + (GPIO_PIN_1 << 2), 0, 0x00},
      {kHalfSecond, GPIO_PORTF_BASE + (GPIO_PIN_2 << 2), 4, 0x04},
      {kOneSecond, GPIO_PORTF_BASE + (GPIO_PIN_1 << 2), 6, 0x06},
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    platform.clearCalls();
    step.handler == kOneSecond ? Timer0IntHandler() : Timer1IntHandler();
    const std::vector<fake::Call> writes = platform.callsNamed("write32");
    const std::vector<fake::Call> expected = {{"write32", {step.address, step.value}}};
    EXPECT_EQ(writes, expected) << fake::describe(writes);
    EXPECT_EQ(platform.portFOutputs(), step.pins);
  }
}

}  // namespace
