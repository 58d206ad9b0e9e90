// Contact bounce on the real image: a thousand presses at random moments, every edge bouncing
// up to 10 ms, toggle the pause flags exactly once each, and the clock shows what a reference
// model of the counters says. The bounce itself is repeatable from its seed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "image_support.h"
#include "pause_watch.h"

namespace {

using image::BootedImage;
using image::ClockReference;

constexpr unsigned kPresses = 1000;
constexpr sim::Cycle kMillisecond = sim::kSystemClockHz / 1000;
constexpr sim::Cycle kBounce = 10 * kMillisecond;
// A press starts 20 to 300 ms after a tick and is held 60 to 150 ms: bounce, four polls and a
// late poll phase fit before the next tick, which is the first to see the pause change.
constexpr double kPressProbability = 0.9;
constexpr sim::Cycle kEarliestPress = 20 * kMillisecond;
constexpr sim::Cycle kLatestPress = 300 * kMillisecond;
constexpr sim::Cycle kShortestHold = 60 * kMillisecond;
constexpr sim::Cycle kLongestHold = 150 * kMillisecond;

struct Press {
  unsigned afterTick;
  sim::Button button;
};

TEST(Bounce, AThousandBouncingPressesToggleOnceEach) {
  BootedImage image;
  std::mt19937 random(1000);
  std::bernoulli_distribution pressNow(kPressProbability);
  std::uniform_int_distribution<sim::Cycle> pressAt(kEarliestPress, kLatestPress);
  std::uniform_int_distribution<sim::Cycle> hold(kShortestHold, kLongestHold);
  std::vector<Press> presses;
  unsigned tick = 0;
  for (; presses.size() < kPresses; ++tick) {
    for (sim::Button button : {sim::Button::SW1, sim::Button::SW2}) {
      if (presses.size() == kPresses || !pressNow(random)) continue;
      image.sim.pressButton(button, image.halfSecondTick(tick) + pressAt(random), hold(random), kBounce);
      presses.push_back({tick, button});
    }
  }
  const unsigned ticks = tick + 1;
  bench::PauseWatch watch(image.sim);
  watch.watchTo(image.halfSecondTick(ticks - 1) + image::kHalfSecond / 2);

  ClockReference reference;
  std::string expected = ClockReference::startupText();
  unsigned pressesOne = 0;
  std::size_t next = 0;
  for (unsigned n = 0; n < ticks; ++n) {
    for (; next < presses.size() && presses[next].afterTick + 1 == n; ++next) {
      if (presses[next].button == sim::Button::SW1) {
        reference.togglePauseOne();
        ++pressesOne;
      } else {
        reference.togglePauseTwo();
      }
    }
    expected += reference.tick();
  }
  EXPECT_EQ(watch.toggles(sim::Button::SW1) + watch.toggles(sim::Button::SW2), kPresses);
  EXPECT_EQ(watch.toggles(sim::Button::SW1), pressesOne);
  EXPECT_EQ(watch.toggles(sim::Button::SW2), kPresses - pressesOne);
  EXPECT_EQ(image.sim.uart0Text(), expected);
  const std::size_t edges = image.sim.pinHistory('F', 4).size() + image.sim.pinHistory('F', 0).size();
  EXPECT_GT(edges, 4 * kPresses) << "the contacts hardly bounced";
}

// Bytes with their cycles, and PF4's edges: what a seed must reproduce.
auto pressedRun(std::uint64_t seed) {
  sim::SimulatorOptions options = sim::SimulatorOptions::recording();
  options.bounce.seed = seed;
  sim::Simulator simulator(options);
  simulator.loadElf(PENDRAVINE_FIRMWARE_ELF);
  for (int i = 0; i < 4; ++i) {
    simulator.pressButton(sim::Button::SW1, image::kOneSecond * (2 * i + 1) / 2 + 100 * kMillisecond,
                          80 * kMillisecond);
  }
  simulator.runFor(5 * image::kOneSecond);
  std::vector<std::pair<char, sim::Cycle>> wire;
  for (const sim::WireByte& byte : simulator.uart0Wire()) wire.emplace_back(byte.value, byte.endCycle);
  std::vector<std::pair<sim::Cycle, bool>> edges;
  for (const sim::LevelChange& change : simulator.pinHistory('F', 4)) edges.emplace_back(change.cycle, change.high);
  return std::make_tuple(wire, edges);
}

TEST(Bounce, TheSameSeedGivesTheSameRunAnotherOnlyOtherBounce) {
  const auto first = pressedRun(5);
  const auto again = pressedRun(5);
  const auto other = pressedRun(6);
  EXPECT_EQ(first, again);
  EXPECT_GT(std::get<1>(first).size(), 8u * 2) << "four presses of default bounce toggle PF4 more than twice each";
  EXPECT_NE(std::get<1>(first), std::get<1>(other));
  EXPECT_EQ(std::get<0>(first).size(), std::get<0>(other).size()) << "the debouncer hides the bounce from the clock";
}

}  // namespace
