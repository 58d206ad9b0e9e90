// The board's buttons on the real image, through the modelled pins, pull-ups and the port F
// lock/commit path: each confirmed press toggles its clock's pause flag once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_support.h"

namespace {

using image::BootedImage;
using image::ClockReference;

// Long enough for the four-poll debouncer (polls about 5 ms apart) to confirm it.
constexpr sim::Cycle kHold = image::kHalfSecond / 8;  // 62.5 ms

struct ButtonCase {
  const char* name;
  sim::Button button;
  void (ClockReference::*toggle)();
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class PauseButton : public ::testing::TestWithParam<ButtonCase> {};

// Presses between ticks 1 and 2 and between ticks 3 and 4: the clock stands still for ticks
// 2 and 3 and runs again from tick 4, the other clock runs throughout.
TEST_P(PauseButton, FirstPressPausesItsClockAndTheSecondResumesIt) {
  const ButtonCase& c = GetParam();
  BootedImage image;
  const std::vector<unsigned> pressesBeforeTick = {1, 3};
  constexpr unsigned kTicks = 6;
  for (unsigned tick : pressesBeforeTick) {
    image.sim.pressButton(c.button, image.halfSecondTick(tick) - image::kHalfSecond / 2, kHold);
  }
  image.runTo(image.halfSecondTick(kTicks - 1) + image::kHalfSecond / 2);

  ClockReference reference;
  std::string expected = ClockReference::startupText();
  for (unsigned tick = 0; tick < kTicks; ++tick) {
    for (unsigned pressed : pressesBeforeTick) {
      if (pressed == tick) (reference.*c.toggle)();
    }
    expected += reference.tick();
  }
  EXPECT_EQ(image.sim.uart0Text(), expected);
}

INSTANTIATE_TEST_SUITE_P(Board, PauseButton,
                         ::testing::Values(ButtonCase{"SW1_PF4_pauses_T1", sim::Button::SW1,
                                                      &ClockReference::togglePauseOne},
                                           ButtonCase{"SW2_PF0_pauses_T2", sim::Button::SW2,
                                                      &ClockReference::togglePauseTwo}),
                         [](const auto& info) { return std::string(info.param.name); });

// Held through a whole tick, a press still toggles once, and letting go does nothing.
TEST(Buttons, HoldingAButtonTogglesOnlyOnce) {
  BootedImage image;
  image.sim.pressButton(sim::Button::SW1, image.halfSecondTick(0) + image::kHalfSecond / 4,
                        2 * image::kHalfSecond);
  constexpr unsigned kTicks = 5;
  image.runTo(image.halfSecondTick(kTicks - 1) + image::kHalfSecond / 2);

  ClockReference reference;
  std::string expected = ClockReference::startupText() + reference.tick();
  reference.togglePauseOne();
  for (unsigned tick = 1; tick < kTicks; ++tick) expected += reference.tick();
  EXPECT_EQ(image.sim.uart0Text(), expected);
}

}  // namespace
