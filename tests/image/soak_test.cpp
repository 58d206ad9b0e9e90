// A long run of the real image with presses at random moments: over a thousand virtual seconds
// not one byte, tick, LED edge or press may be lost or doubled.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "image_support.h"

namespace {

using image::BootedImage;
using image::ClockReference;

constexpr unsigned kTicks = 2000;  // 1000 s
// Each clock runs about half the time, so these start values make the counters cross every
// change of printed width within the run: clock one 1000 → 999, clock two 100 → 99, 10 → 9,
// 0 → -1, -9 → -10 and -99 → -100.
constexpr int kOneAtStart = 1050;
constexpr int kTwoAtStart = 400;

// A press starts 100 to 300 ms after a tick and is held 30 to 150 ms: the debouncer (about
// 20 ms of polls) confirms it well before the next tick, which is the first to see it, and it
// is let go long before the same button can be pressed again.
constexpr double kPressProbability = 0.15;
constexpr sim::Cycle kEarliestPress = image::kHalfSecond / 5;
constexpr sim::Cycle kLatestPress = 3 * image::kHalfSecond / 5;
constexpr sim::Cycle kShortestHold = sim::kSystemClockHz * 30 / 1000;
constexpr sim::Cycle kLongestHold = sim::kSystemClockHz * 150 / 1000;

struct Press {
  unsigned afterTick;
  sim::Button button;
};

std::size_t changesSince(const std::vector<sim::LevelChange>& history, sim::Cycle since) {
  std::size_t count = 0;
  for (const sim::LevelChange& change : history) count += change.cycle >= since ? 1 : 0;
  return count;
}

TEST(Soak, AThousandSecondsWithRandomPressesLoseNothing) {
  BootedImage image;
  image.sim.writeWord(image::variableAddress(image.sim, "cOne"), kOneAtStart);
  image.sim.writeWord(image::variableAddress(image.sim, "cTwo"), kTwoAtStart);

  std::mt19937 random(4000);
  std::bernoulli_distribution pressNow(kPressProbability);
  std::uniform_int_distribution<sim::Cycle> pressAt(kEarliestPress, kLatestPress);
  std::uniform_int_distribution<sim::Cycle> hold(kShortestHold, kLongestHold);
  std::vector<Press> presses;
  for (unsigned tick = 0; tick + 1 < kTicks; ++tick) {
    for (sim::Button button : {sim::Button::SW1, sim::Button::SW2}) {
      if (!pressNow(random)) continue;
      image.sim.pressButton(button, image.halfSecondTick(tick) + pressAt(random), hold(random));
      presses.push_back({tick, button});
    }
  }
  image.runTo(image.halfSecondTick(kTicks - 1) + image::kHalfSecond / 2);

  ClockReference reference(kOneAtStart, kTwoAtStart);
  std::string expected = ClockReference::startupText();
  std::size_t nextPress = 0;
  for (unsigned tick = 0; tick < kTicks; ++tick) {
    for (; nextPress < presses.size() && presses[nextPress].afterTick + 1 == tick; ++nextPress) {
      if (presses[nextPress].button == sim::Button::SW1) reference.togglePauseOne();
      else reference.togglePauseTwo();
    }
    expected += reference.tick();
  }
  ASSERT_GT(presses.size(), kTicks / 5) << "too few presses to mean anything";
  EXPECT_LT(reference.one(), 999);
  EXPECT_LT(reference.two(), -100);
  EXPECT_EQ(image.sim.uart0Wire().size(), expected.size());
  EXPECT_EQ(image.sim.uart0Text(), expected);

  const auto stats = image.sim.handlerStats();
  EXPECT_EQ(stats.at("Timer1IntHandler").entries, kTicks);
  EXPECT_EQ(stats.at("Timer0IntHandler").entries, kTicks / 2);
  EXPECT_EQ(changesSince(image.sim.pinHistory('F', 2), image.timer1Start), kTicks);
  EXPECT_EQ(changesSince(image.sim.pinHistory('F', 1), image.timer0Start), kTicks / 2);
  EXPECT_GT(image.sim.stackLowWater(), 0x20000000u);
  for (const sim::UnmodelledAccess& access : image.sim.unmodelledAccesses()) {
    ADD_FAILURE() << "the image reached a register no model implements: "
                  << sim::describeUnmodelled(access, image.sim.functionAt(access.pc));
  }
  std::cout << presses.size() << " presses, " << expected.size() << " bytes, stack used "
            << image.sim.initialStackPointer() - image.sim.stackLowWater() << " of 256 bytes\n";
}

}  // namespace
