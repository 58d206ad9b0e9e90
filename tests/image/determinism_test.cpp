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

#include "image_support.h"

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
