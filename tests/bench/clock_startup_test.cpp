// main on the bench: the start-up from the recorded call log, then the pause loop driven by
// scripted pin levels until the script runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "drivers/buttons.h"
#include "fake_platform.h"
#include "platform/device.h"
#include "timers/timers.h"

int pendravine_main();

namespace {

// Raw port F levels: a pressed button pulls its pin low.
constexpr std::uint8_t kReleased = 0x11;
constexpr std::uint8_t kPin4Low = 0x01;
constexpr std::uint8_t kPin0Low = 0x10;
constexpr std::uint8_t kBothLow = 0x00;

// 5 ms between polls: 80000 cycles at 16 MHz in passes of 3 cycles.
constexpr std::uint32_t kPollSpacingLoops = 26666;

class clock_startup : public ::testing::Test {
 protected:
  clock_startup() {
    cOne = 4000;
    cTwo = 4000;
    TurnOffCone = 0;
    TurnOffCtwo = 0;
    g_ui32Flags = 0;
    // ButtonsInit keeps the debounce counters; an agreeing poll clears what earlier tests left.
    platform.setPortFLevels(kReleased);
    ButtonsInit();
    ButtonsPoll(nullptr, nullptr);
    platform.clearCalls();
  }

  // The first level is the one ButtonsInit reads, then one per loop poll.
  void runMain(std::vector<std::uint8_t> levels) {
    platform.scriptPortF(std::move(levels), /*throwWhenDone=*/true);
    EXPECT_THROW(pendravine_main(), fake::ScriptExhausted);
  }

  fake::Platform platform;
};

TEST_F(clock_startup, BringsTheBoardUpInOrder) {
  runMain({kReleased});
  const std::vector<fake::Call> expected = {
      // ButtonsInit
      {"ROM_SysCtlPeripheralEnable", {SYSCTL_PERIPH_GPIOF}},
      {"write32", {GPIO_PORTF_BASE + GPIO_O_LOCK, GPIO_LOCK_KEY}},
      {"read32", {GPIO_PORTF_BASE + GPIO_O_CR}},
      {"write32", {GPIO_PORTF_BASE + GPIO_O_CR, 0xFF}},
      {"write32", {GPIO_PORTF_BASE + GPIO_O_LOCK, 0}},
      {"ROM_GPIODirModeSet", {GPIO_PORTF_BASE, 0x11, 0}},
      {"ROM_GPIOPadConfigSet", {GPIO_PORTF_BASE, 0x11, 0x1, 0xA}},
      {"ROM_GPIOPinRead", {GPIO_PORTF_BASE, 0x11}},
      {"ROM_FPULazyStackingEnable", {}},
      {"ROM_SysCtlClockSet", {0x07803D40}},
      // ConfigureUART
      {"ROM_SysCtlPeripheralEnable", {SYSCTL_PERIPH_GPIOA}},
      {"ROM_SysCtlPeripheralEnable", {SYSCTL_PERIPH_UART0}},
      {"ROM_GPIOPinConfigure", {0x00000001}},
      {"ROM_GPIOPinConfigure", {0x00000401}},
      {"ROM_GPIOPinTypeUART", {GPIO_PORTA_BASE, 0x03}},
      {"write32", {UART0_BASE + UART_O_CC, UART_CLOCK_PIOSC}},
      // UARTStdioConfig(0, 115200, 16000000) binding the console to UART0
      {"ROM_SysCtlPeripheralPresent", {SYSCTL_PERIPH_UART0}},
      {"ROM_SysCtlPeripheralEnable", {SYSCTL_PERIPH_UART0}},
      {"ROM_UARTConfigSetExpClk", {UART0_BASE, 16000000, 115200, 0x60}},
      {"ROM_UARTEnable", {UART0_BASE}},
      // banner and start-up status line
      {"UART bytes", {37}},
      {"ROM_SysCtlPeripheralEnable", {SYSCTL_PERIPH_GPIOF}},
      {"ROM_GPIOPinTypeGPIOOutput", {GPIO_PORTF_BASE, 0x06}},
      {"ROM_SysCtlPeripheralEnable", {SYSCTL_PERIPH_TIMER0}},
      {"ROM_SysCtlPeripheralEnable", {SYSCTL_PERIPH_TIMER1}},
      {"ROM_IntMasterEnable", {}},
      {"ROM_TimerConfigure", {TIMER0_BASE, 0x22}},
      {"ROM_TimerConfigure", {TIMER1_BASE, 0x22}},
      {"ROM_SysCtlClockGet", {}},
      {"ROM_TimerLoadSet", {TIMER0_BASE, 0xFF, 16000000}},
      {"ROM_SysCtlClockGet", {}},
      {"ROM_TimerLoadSet", {TIMER1_BASE, 0xFF, 8000000}},
      {"ROM_IntEnable", {35}},
      {"ROM_IntEnable", {37}},
      {"ROM_TimerIntEnable", {TIMER0_BASE, 0x01}},
      {"ROM_TimerIntEnable", {TIMER1_BASE, 0x01}},
      {"ROM_TimerEnable", {TIMER0_BASE, 0xFF}},
      {"ROM_TimerEnable", {TIMER1_BASE, 0xFF}},
      // the pause loop's first poll
      {"ROM_GPIOPinRead", {GPIO_PORTF_BASE, 0x11}},
  };
  const auto recorded = fake::withOutputCollapsed(platform.calls());
  EXPECT_EQ(recorded, expected) << "recorded:\n"
                                << fake::describe(recorded) << "expected:\n"
                                << fake::describe(expected);
  EXPECT_EQ(platform.transmitted(UART0_BASE), "\x1b[2J\x1b[HPendravine\r\nT1: 4000  T2: 4000");
}

TEST_F(clock_startup, TimerPeriodsComeFromTheReportedClock) {
  platform.setSysClockHz(0xFFFFFFFF);
  runMain({kReleased});
  const std::vector<fake::Call> expected = {
      {"ROM_TimerLoadSet", {TIMER0_BASE, 0xFF, 0xFFFFFFFF}},
      {"ROM_TimerLoadSet", {TIMER1_BASE, 0xFF, 0x7FFFFFFF}},
  };
  EXPECT_EQ(platform.callsNamed("ROM_TimerLoadSet"), expected);
}

TEST_F(clock_startup, EveryPollIsFollowedByTheBounceSpacingDelay) {
  runMain({kReleased, kReleased, kReleased, kReleased, kReleased});
  const auto calls = platform.calls();
  auto it = std::find(calls.begin(), calls.end(), fake::Call{"ROM_TimerEnable", {TIMER1_BASE, 0xFF}});
  ASSERT_NE(it, calls.end());
  const std::vector<fake::Call> loop(it + 1, calls.end());
  const fake::Call poll{"ROM_GPIOPinRead", {GPIO_PORTF_BASE, 0x11}};
  const fake::Call wait{"delayLoops", {kPollSpacingLoops}};
  const std::vector<fake::Call> expected = {poll, wait, poll, wait, poll, wait, poll, wait, poll};
  EXPECT_EQ(loop, expected) << fake::describe(loop);
}

// Pause flags as the loop leaves them before each poll, the last entry after the last poll.
struct FlagHistory {
  std::vector<std::int32_t> one, two;
};

int toggles(const std::vector<std::int32_t>& history) {
  int count = 0;
  for (std::size_t i = 1; i < history.size(); ++i) count += history[i] != history[i - 1];
  return count;
}

std::vector<std::uint8_t> hold(std::uint8_t levels, int polls) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(polls), levels);
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class clock_pause_loop : public clock_startup {
 protected:
  FlagHistory runLoop(std::uint8_t levelsAtInit, const std::vector<std::uint8_t>& polls) {
    FlagHistory history;
    int reads = 0;
    platform.onCall([&](const fake::Call& call) {
      if (call.name != "ROM_GPIOPinRead" || reads++ == 0) return;  // the first is ButtonsInit's
      history.one.push_back(static_cast<std::int32_t>(TurnOffCone));
      history.two.push_back(static_cast<std::int32_t>(TurnOffCtwo));
    });
    runMain(std::vector<std::uint8_t>{levelsAtInit} + polls);
    platform.onCall(nullptr);
    return history;
  }
};

struct PauseCase {
  std::string name;
  std::uint8_t levelsAtInit;
  std::vector<std::uint8_t> polls;  // alternately the clock-one and the clock-two poll
  int togglesOne, togglesTwo;
};

void PrintTo(const PauseCase& c, std::ostream* out) { *out << c.name; }

class PauseToggles : public clock_pause_loop, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseToggles, OnePerConfirmedPress) {
  const FlagHistory history = runLoop(GetParam().levelsAtInit, GetParam().polls);
  EXPECT_EQ(toggles(history.one), GetParam().togglesOne);
  EXPECT_EQ(toggles(history.two), GetParam().togglesTwo);
  EXPECT_EQ(TurnOffCone, GetParam().togglesOne % 2);
  EXPECT_EQ(TurnOffCtwo, GetParam().togglesTwo % 2);
}

const std::vector<std::uint8_t> kChatteringPush =
    std::vector<std::uint8_t>{kPin4Low, kReleased, kPin4Low, kPin4Low, kReleased} +
    hold(kPin4Low, 30) +
    std::vector<std::uint8_t>{kReleased, kPin4Low, kReleased, kReleased, kPin4Low} +
    hold(kReleased, 10);

INSTANTIATE_TEST_SUITE_P(
    clock_pause_loop, PauseToggles,
    ::testing::Values(
        PauseCase{"HeldPressTogglesOnceAndReleaseNothing", kReleased,
                  hold(kReleased, 4) + hold(kPin4Low, 40) + hold(kReleased, 10), 1, 0},
        PauseCase{"SecondPressResumes", kReleased,
                  hold(kReleased, 2) + hold(kPin4Low, 8) + hold(kReleased, 8) + hold(kPin4Low, 8) +
                      hold(kReleased, 6),
                  2, 0},
        PauseCase{"ShortestConfirmedPressTogglesOnce", kReleased,
                  hold(kReleased, 1) + hold(kPin4Low, 4) + hold(kReleased, 8), 1, 0},
        PauseCase{"PressConfirmedOnTheOtherButtonsPoll", kReleased,
                  hold(kReleased, 2) + hold(kPin4Low, 5) + hold(kReleased, 8), 1, 0},
        PauseCase{"ChatterConfirmsOnePress", kReleased, hold(kReleased, 2) + kChatteringPush, 1, 0},
        PauseCase{"PressShorterThanFourPollsDoesNothing", kReleased,
                  hold(kReleased, 2) + hold(kPin4Low, 3) + hold(kReleased, 4) + hold(kPin0Low, 3) +
                      hold(kReleased, 4) + hold(kBothLow, 3) + hold(kReleased, 4),
                  0, 0},
        PauseCase{"Pin0PausesClockTwo", kReleased,
                  hold(kReleased, 2) + hold(kPin0Low, 20) + hold(kReleased, 8), 0, 1},
        PauseCase{"BothButtonsHeld", kReleased,
                  hold(kReleased, 2) + hold(kBothLow, 20) + hold(kReleased, 8), 1, 1},
        PauseCase{"ButtonsPressedOneAfterTheOther", kReleased,
                  hold(kReleased, 2) + hold(kPin4Low, 10) + hold(kBothLow, 10) + hold(kPin0Low, 10) +
                      hold(kReleased, 8),
                  1, 1},
        PauseCase{"HeldThroughInitCountsAsOnePress", kBothLow, hold(kBothLow, 20) + hold(kReleased, 8),
                  1, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(clock_pause_loop, ButtonHeldThroughInitTogglesInTheFirstPass) {
  const FlagHistory history = runLoop(kBothLow, hold(kBothLow, 2));
  ASSERT_EQ(history.one.size(), 3u);
  EXPECT_EQ(history.one, (std::vector<std::int32_t>{0, 1, 1})) << "after the first poll";
  EXPECT_EQ(history.two, (std::vector<std::int32_t>{0, 0, 1})) << "after the second poll";
}

}  // namespace
