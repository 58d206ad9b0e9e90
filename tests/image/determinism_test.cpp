// Skipping delay loops and polling waits is exact on the real image: a minute of running with
// presses gives, with skipping, what a run that looks at every block gives, down to the cycle.
// And the poll spacing the firmware derives from its 3-cycle delay loop is what it meant.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <unicorn/unicorn.h>

#include "image_support.h"
#include "sim/input_log.h"

namespace {

using image::BootedImage;

struct Outcome {
  std::vector<std::tuple<std::uint8_t, sim::Cycle, sim::Cycle>> wire;
  std::map<std::string, std::vector<std::pair<sim::Cycle, bool>>> pins;
  std::map<std::string, std::pair<std::uint64_t, sim::Cycle>> handlers;
  std::map<std::string, std::uint32_t> counters;
  sim::Cycle now = 0;
  std::uint64_t instructions = 0;
  sim::Cycle longestMasked = 0;
  bool operator==(const Outcome&) const = default;
};

struct Pin {
  const char* name;
  char port;
  unsigned pin;
};
constexpr Pin kPins[] = {{"PF0_SW2", 'F', 0}, {"PF1_red", 'F', 1}, {"PF2_blue", 'F', 2},
                         {"PF4_SW1", 'F', 4}, {"PA1_U0TX", 'A', 1}};

// Presses at odd moments: during a tick's printing, between ticks, held across a tick.
struct Press {
  sim::Button button;
  double at, hold;
};
constexpr Press kPresses[] = {{sim::Button::SW1, 1.23, 0.05},  {sim::Button::SW2, 5.5003, 0.2},
                              {sim::Button::SW1, 12.25, 0.9},  {sim::Button::SW2, 20.001, 0.031},
                              {sim::Button::SW2, 33.7, 0.12},  {sim::Button::SW1, 47.4999, 0.06}};

// Looking at every block is slow under the sanitizers, which check memory, not exactness.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSeconds = 8.0;
#else
constexpr double kSeconds = 60.0;
#endif

Outcome runAMinute(bool everyBlock) {
  BootedImage image;
  sim::Simulator& simulator = image.sim;
  for (const Press& press : kPresses)
    simulator.pressButton(press.button, sim::cyclesFromSeconds(press.at), sim::cyclesFromSeconds(press.hold));
  const sim::Cycle duration = sim::cyclesFromSeconds(kSeconds) - simulator.now();
  const std::function<bool()> never = [] { return false; };
  const sim::RunResult result = everyBlock ? simulator.runUntil(never, duration) : simulator.runFor(duration);
  EXPECT_EQ(result.reason, sim::StopReason::TimeUp) << result.message;

  Outcome outcome;
  for (const sim::WireByte& byte : simulator.uart0Wire())
    outcome.wire.emplace_back(byte.value, byte.startCycle, byte.endCycle);
  for (const Pin& pin : kPins) {
    for (const sim::LevelChange& change : simulator.pinHistory(pin.port, pin.pin))
      outcome.pins[pin.name].emplace_back(change.cycle, change.high);
  }
  for (const auto& [name, stats] : simulator.handlerStats()) outcome.handlers[name] = {stats.entries, stats.cycles};
  for (const char* name : {"cOne", "cTwo", "TurnOffCone", "TurnOffCtwo", "g_ui32Flags"})
    outcome.counters[name] = simulator.readWord(image::variableAddress(simulator, name));
  outcome.now = simulator.now();
  outcome.instructions = simulator.instructions();
  outcome.longestMasked = simulator.longestInterruptsMasked();
  return outcome;
}

TEST(Determinism, SkippingGivesWhatRunningEveryBlockGives) {
  const Outcome skipping = runAMinute(false);
  const Outcome everyBlock = runAMinute(true);
  ASSERT_GT(skipping.wire.size(), static_cast<std::size_t>(kSeconds * 2 * 60));
  ASSERT_EQ(skipping.handlers.size(), 2u);
  EXPECT_EQ(skipping.pins.at("PF4_SW1").size(), everyBlock.pins.at("PF4_SW1").size());
  EXPECT_EQ(skipping.wire, everyBlock.wire);
  EXPECT_EQ(skipping.pins, everyBlock.pins);
  EXPECT_EQ(skipping.handlers, everyBlock.handlers);
  EXPECT_EQ(skipping.counters, everyBlock.counters);
  EXPECT_EQ(skipping.instructions, everyBlock.instructions);
  EXPECT_EQ(skipping, everyBlock);
}

// A board run in short slices, as a session runs it, with what comes from outside given
// between slices (a tap, a typed byte, a reset, a debugger's writes to a variable and a
// register): played again from its log in one unbroken run, the board sends the same bytes at
// the same cycles, its pins change at the same cycles and it ends in the same state.
struct Played {
  std::vector<std::tuple<std::uint8_t, sim::Cycle, sim::Cycle>> wire;
  std::vector<std::pair<sim::Cycle, bool>> sw1, red;
  std::uint64_t state = 0;
  bool operator==(const Played&) const = default;
};

Played played(sim::Simulator& board) {
  Played out;
  for (const sim::WireByte& byte : board.uart0Wire()) out.wire.emplace_back(byte.value, byte.startCycle, byte.endCycle);
  for (const sim::LevelChange& change : board.pinHistory('F', 4)) out.sw1.emplace_back(change.cycle, change.high);
  for (const sim::LevelChange& change : board.pinHistory('F', 1)) out.red.emplace_back(change.cycle, change.high);
  out.state = board.stateHash();
  return out;
}

TEST(Replay, InputsGivenBetweenSlicesComeAgainInOneRun) {
  constexpr sim::Cycle kSlice = 160'013;  // about 10 ms, landing on ever other places of the loop
  const sim::Cycle end = sim::cyclesFromSeconds(3);
  std::vector<sim::Input> log;
  sim::Simulator live(sim::SimulatorOptions::recording());
  live.loadElf(PENDRAVINE_FIRMWARE_ELF);
  live.onInput([&](const sim::Input& input) { log.push_back(input); });
  const std::uint32_t cOne = image::variableAddress(live, "cOne");
  const std::vector<std::pair<double, std::function<void()>>> between = {
      {0.3, [&] { live.pressButton(sim::Button::SW1, live.now(), sim::kTapHold); }},
      {0.7, [&] { live.sendToUart0('x'); }},
      {1.2, [&] { live.resetBoard(); }},
      {1.9, [&] { live.poke(cOne, std::vector<std::uint8_t>{0xD2, 0x04, 0, 0}); }},  // clock one at 1234
      {2.3, [&] { live.setDebugRegister(UC_ARM_REG_D15, 0x1234); }},
  };
  std::size_t next = 0;
  while (live.now() < end) {
    ASSERT_EQ(live.runFor(std::min(kSlice, end - live.now())).reason, sim::StopReason::TimeUp);
    if (next < between.size() && live.now() >= sim::cyclesFromSeconds(between[next].first)) between[next++].second();
  }
  ASSERT_EQ(log.size(), between.size() + 1) << "a tap is two edges";
  sim::Simulator again(sim::SimulatorOptions::recording());
  again.loadElf(PENDRAVINE_FIRMWARE_ELF);
  again.replay(log);
  ASSERT_EQ(again.runFor(live.now()).reason, sim::StopReason::TimeUp);
  const Played first = played(live), second = played(again);
  EXPECT_EQ(again.now(), live.now());
  std::string text;
  for (const auto& byte : first.wire) text += static_cast<char>(std::get<0>(byte));
  const std::string restart = "\x1b[2J\x1b[HPendravine\r\nT1: 4000  T2: 4000";
  EXPECT_NE(text.find(restart, text.find("T2: 3998")), std::string::npos) << "no restart: " << text;
  EXPECT_NE(text.find("T1: 1233"), std::string::npos) << "the written variable is not shown: " << text;
  EXPECT_EQ(second.wire, first.wire);
  EXPECT_EQ(second.sw1, first.sw1);
  EXPECT_EQ(second.red, first.red);
  EXPECT_EQ(again.readWord(cOne), live.readWord(cOne));
  EXPECT_EQ(again.debugRegister(UC_ARM_REG_D15), live.debugRegister(UC_ARM_REG_D15));
  EXPECT_EQ(second.state, first.state);
}

// The main loop samples the buttons, waits 26666 delay passes, samples again: at three cycles
// a pass and the sampling's own cost, 5 ms from sample to sample.
TEST(PollSpacing, ButtonSamplesComeFiveMillisecondsApart) {
  BootedImage image;
  const auto poll = image.sim.symbol("ButtonsPoll");
  ASSERT_TRUE(poll.has_value());
  std::vector<sim::Cycle> samples;
  constexpr unsigned kSamples = 40;
  while (samples.size() < kSamples) {
    const sim::RunResult result = image.sim.runUntilPc(*poll & ~1u, image::kHalfSecond);
    ASSERT_EQ(result.reason, sim::StopReason::ConditionMet) << result.message;
    samples.push_back(image.sim.now());
    image.sim.runFor(1);  // off the entry, so the next call is the next sample
  }
  // A tick between two samples lengthens that spacing by its handler; those are left out.
  std::vector<double> spacings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double ms = sim::secondsFromCycles(samples[i] - samples[i - 1]) * 1e3;
    if (ms < 5.5) spacings.push_back(ms);
  }
  ASSERT_GT(spacings.size(), kSamples / 2);
  for (double ms : spacings) {
    EXPECT_GT(ms, 5.0 * 0.99);
    EXPECT_LT(ms, 5.0 * 1.01);
  }
  std::cout << "poll spacing " << spacings.front() << " ms (" << spacings.size() << " spacings without a tick)\n";
  RecordProperty("poll_spacing_us", static_cast<int>(spacings.front() * 1e3));
}

}  // namespace
