// The button module on the bench: pins scripted through the fake ROM's port F read, the
// lock/commit registers through the fake register seam.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "drivers/buttons.h"
#include "fake_platform.h"
#include "platform/device.h"

namespace {

// Raw port F levels: a pressed button pulls its pin low.
constexpr std::uint8_t kReleased = 0x11;
constexpr std::uint8_t kPin4Low = 0x01;
constexpr std::uint8_t kPin0Low = 0x10;
constexpr std::uint8_t kBothLow = 0x00;

constexpr std::uint8_t kNonePressed = 0xEE;
constexpr std::uint8_t kPin4Pressed = 0xFE;
constexpr std::uint8_t kPin0Pressed = 0xEF;
constexpr std::uint8_t kBothPressed = 0xFF;

constexpr std::uint32_t kPortFLock = GPIO_PORTF_BASE + GPIO_O_LOCK;
constexpr std::uint32_t kPortFCommit = GPIO_PORTF_BASE + GPIO_O_CR;

struct Poll {
  std::uint8_t result;
  std::uint8_t delta;
  std::uint8_t raw;
};

// Lower case so that the discovered names carry the module: ctest -R buttons.
class buttons : public ::testing::Test {
 protected:
  // The counters survive ButtonsInit and earlier tests; one agreeing poll clears them.
  void startFrom(std::uint8_t levels) {
    platform.setPortFLevels(levels);
    ButtonsInit();
    ButtonsPoll(nullptr, nullptr);
    platform.clearCalls();
  }

  Poll poll(std::uint8_t levels) {
    platform.setPortFLevels(levels);
    Poll p{};
    p.result = ButtonsPoll(&p.delta, &p.raw);
    return p;
  }

  fake::Platform platform;
};

TEST_F(buttons, WorkedPressSequenceOfPin4) {
  struct Row {
    int call;
    std::uint8_t state, result, delta, raw;
  };
  const Row rows[] = {
      {1, 0x11, 0xEE, 0x00, 0xFE}, {2, 0x11, 0xEE, 0x00, 0xFE}, {3, 0x11, 0xEE, 0x00, 0xFE},
      {4, 0x01, 0xFE, 0x10, 0xFE}, {5, 0x01, 0xFE, 0x00, 0xFE}, {6, 0x01, 0xFE, 0x00, 0xFE},
  };
  startFrom(kReleased);
  for (const Row& row : rows) {
    SCOPED_TRACE("call " + std::to_string(row.call));
    const Poll p = poll(kPin4Low);
    EXPECT_EQ(static_cast<std::uint8_t>(~p.result), row.state);
    EXPECT_EQ(p.result, row.result);
    EXPECT_EQ(p.delta, row.delta);
    EXPECT_EQ(p.raw, row.raw);
  }
}

struct SequenceCase {
  std::string name;
  std::uint8_t startLevels;
  struct Step {
    std::uint8_t levels, result, delta;
  };
  std::vector<Step> steps;
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class ButtonSequence : public buttons, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ButtonSequence, ResultsAndDeltasPerCall) {
  startFrom(GetParam().startLevels);
  int call = 0;
  for (const auto& step : GetParam().steps) {
    SCOPED_TRACE("call " + std::to_string(++call));
    const Poll p = poll(step.levels);
    EXPECT_EQ(p.result, step.result);
    EXPECT_EQ(p.delta, step.delta);
    EXPECT_EQ(p.raw, static_cast<std::uint8_t>(~step.levels)) << "raw state follows the pin at once";
  }
}

INSTANTIATE_TEST_SUITE_P(
    buttons, ButtonSequence,
    ::testing::Values(
        // A high reading on the third call starts the count again: the flip comes on the seventh.
        SequenceCase{"BounceRestartsTheCount", kReleased,
                     {{kPin4Low, kNonePressed, 0}, {kPin4Low, kNonePressed, 0},
                      {kReleased, kNonePressed, 0}, {kPin4Low, kNonePressed, 0},
                      {kPin4Low, kNonePressed, 0}, {kPin4Low, kNonePressed, 0},
                      {kPin4Low, kPin4Pressed, BUTTON_PIN4}, {kPin4Low, kPin4Pressed, 0}}},
        SequenceCase{"ReleaseIsSymmetric", kPin4Low,
                     {{kReleased, kPin4Pressed, 0}, {kReleased, kPin4Pressed, 0},
                      {kReleased, kPin4Pressed, 0}, {kReleased, kNonePressed, BUTTON_PIN4},
                      {kReleased, kNonePressed, 0}}},
        SequenceCase{"Pin0Alone", kReleased,
                     {{kPin0Low, kNonePressed, 0}, {kPin0Low, kNonePressed, 0},
                      {kPin0Low, kNonePressed, 0}, {kPin0Low, kPin0Pressed, BUTTON_PIN0}}},
        SequenceCase{"BothFlipOnTheSameCall", kReleased,
                     {{kBothLow, kNonePressed, 0}, {kBothLow, kNonePressed, 0},
                      {kBothLow, kNonePressed, 0}, {kBothLow, kBothPressed, BUTTON_ALL},
                      {kBothLow, kBothPressed, 0}}},
        // Pin 0 goes low two calls after pin 4 and confirms two calls later.
        SequenceCase{"ButtonsCountIndependently", kReleased,
                     {{kPin4Low, kNonePressed, 0}, {kPin4Low, kNonePressed, 0},
                      {kBothLow, kNonePressed, 0}, {kBothLow, kPin4Pressed, BUTTON_PIN4},
                      {kBothLow, kPin4Pressed, 0}, {kBothLow, kBothPressed, BUTTON_PIN0}}},
        // One button is released while the other is confirmed pressed in the same call.
        SequenceCase{"PressAndReleaseInOneCall", kPin0Low,
                     {{kPin4Low, kPin0Pressed, 0}, {kPin4Low, kPin0Pressed, 0},
                      {kPin4Low, kPin0Pressed, 0}, {kPin4Low, kPin4Pressed, BUTTON_ALL}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(buttons, NullOutParametersAreSkippedAndTheDebouncerStillAdvances) {
  startFrom(kReleased);
  platform.setPortFLevels(kPin4Low);
  std::uint8_t delta = 0xAA;
  std::uint8_t raw = 0xAA;
  EXPECT_EQ(ButtonsPoll(nullptr, nullptr), kNonePressed);
  EXPECT_EQ(ButtonsPoll(&delta, nullptr), kNonePressed);
  EXPECT_EQ(delta, 0x00);
  EXPECT_EQ(ButtonsPoll(nullptr, &raw), kNonePressed);
  EXPECT_EQ(raw, kPin4Pressed);
  delta = 0xAA;
  EXPECT_EQ(ButtonsPoll(&delta, nullptr), kPin4Pressed);
  EXPECT_EQ(delta, BUTTON_PIN4);
}

TEST_F(buttons, ButtonHeldDuringInitIsPressedFromTheFirstPoll) {
  const struct {
    std::uint8_t levels, result;
  } cases[] = {{kReleased, kNonePressed}, {kPin4Low, kPin4Pressed}, {kPin0Low, kPin0Pressed},
               {kBothLow, kBothPressed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    platform.setPortFLevels(c.levels);
    ButtonsInit();
    std::uint8_t delta = 0xAA;
    EXPECT_EQ(ButtonsPoll(&delta, nullptr), c.result);
    EXPECT_EQ(delta, 0x00) << "nothing was confirmed: the state started pressed";
  }
}

TEST_F(buttons, InitUnlocksPin0BeforeConfiguringThePins) {
  platform.setPortFLevels(kReleased);
  ButtonsInit();
  const std::vector<fake::Call> expected = {
      {"ROM_SysCtlPeripheralEnable", {SYSCTL_PERIPH_GPIOF}},
      {"write32", {kPortFLock, GPIO_LOCK_KEY}},
      {"read32", {kPortFCommit}},
      {"write32", {kPortFCommit, 0xFF}},
      {"write32", {kPortFLock, 0}},
      {"ROM_GPIODirModeSet", {GPIO_PORTF_BASE, 0x11, GPIO_DIR_MODE_IN}},
      {"ROM_GPIOPadConfigSet", {GPIO_PORTF_BASE, 0x11, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD_WPU}},
      {"ROM_GPIOPinRead", {GPIO_PORTF_BASE, 0x11}},
  };
  EXPECT_EQ(platform.calls(), expected) << "recorded:\n"
                                        << fake::describe(platform.calls()) << "expected:\n"
                                        << fake::describe(expected);
  EXPECT_EQ(platform.registerValue(kPortFCommit) & GPIO_PIN_0, GPIO_PIN_0) << "pin 0 committed";
  EXPECT_NE(platform.registerValue(kPortFLock), 0u) << "lock closed again";
}

TEST_F(buttons, InitSetsOnlyTheCommitBitOfPin0) {
  platform.write32(kPortFLock, GPIO_LOCK_KEY);
  platform.write32(kPortFCommit, 0x30);
  platform.write32(kPortFLock, 0);
  ButtonsInit();
  EXPECT_EQ(platform.registerValue(kPortFCommit), 0x31u);
}

// The same debouncer written the plain way: one counter per button, reset when the pin agrees
// with the debounced state, a flip when it reaches four.
class ReferenceButton {
 public:
  explicit ReferenceButton(std::uint8_t bit) : bit_(bit) {}

  // Returns whether this step changed the debounced state.
  bool step(std::uint8_t levels) {
    const bool rawHigh = (levels & bit_) != 0;
    if (rawHigh == high_) {
      disagreeing_ = 0;
      return false;
    }
    if (++disagreeing_ < kConfirmingPolls) return false;
    disagreeing_ = 0;
    high_ = rawHigh;
    return true;
  }
  bool pressed() const { return !high_; }

 private:
  static constexpr int kConfirmingPolls = 4;
  std::uint8_t bit_;
  bool high_ = true;
  int disagreeing_ = 0;
};

TEST_F(buttons, MatchesAPerButtonReferenceCounterOverLongRandomSequences) {
  startFrom(kReleased);
  ReferenceButton pin4(BUTTON_PIN4);
  ReferenceButton pin0(BUTTON_PIN0);

  // Each pin keeps its level for runs of random length, so both short bounces and confirmed
  // changes occur often.
  std::mt19937 random(20261223);
  std::bernoulli_distribution toggles(0.3);
  std::uint8_t levels = kReleased;
  int changes[2] = {0, 0};
  constexpr int kSteps = 100000;
  for (int i = 0; i < kSteps; ++i) {
    if (toggles(random)) levels ^= BUTTON_PIN4;
    if (toggles(random)) levels ^= BUTTON_PIN0;

    const Poll p = poll(levels);
    const bool changed4 = pin4.step(levels);
    const bool changed0 = pin0.step(levels);
    changes[0] += changed4;
    changes[1] += changed0;

    const std::uint8_t result = static_cast<std::uint8_t>(
        0xEE | (pin4.pressed() ? BUTTON_PIN4 : 0) | (pin0.pressed() ? BUTTON_PIN0 : 0));
    const std::uint8_t delta =
        static_cast<std::uint8_t>((changed4 ? BUTTON_PIN4 : 0) | (changed0 ? BUTTON_PIN0 : 0));
    ASSERT_EQ(p.result, result) << "step " << i;
    ASSERT_EQ(p.delta, delta) << "step " << i;
    ASSERT_EQ(p.raw, static_cast<std::uint8_t>(~levels)) << "step " << i;
  }
  // Guard against a sequence that never exercises a confirmed change.
  EXPECT_GT(changes[0], 1000);
  EXPECT_GT(changes[1], 1000);
}

}  // namespace
