// What a person sees: the real image's UART0 bytes drawn by a terminal emulator. Each test
// also draws the bytes with one of the redraw's sequences taken out, to show that the screen
// would catch the fault that sequence prevents.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image_support.h"
#include "sim/terminal_screen.h"

namespace {

using image::BootedImage;
using image::ClockReference;
using sim::TerminalScreen;

constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kClear = "\x1b[2J";
constexpr std::string_view kEraseToEnd = "\x1b[K";
// Long enough for the four-poll debouncer to confirm a press.
constexpr sim::Cycle kHold = image::kHalfSecond / 8;  // 62.5 ms

std::string statusRow(int one, int two) {
  return "T1: " + std::to_string(one) + "  T2: " + std::to_string(two);
}

// The whole screen as it should look: banner, status, and every other row blank.
std::vector<std::string> clockScreen(int one, int two) {
  std::vector<std::string> rows(TerminalScreen::kDefaultRows);
  rows[0] = "Pendravine";
  rows[1] = statusRow(one, two);
  return rows;
}

std::string without(std::string bytes, std::string_view sequence) {
  for (auto at = bytes.find(sequence); at != std::string::npos; at = bytes.find(sequence, at)) {
    bytes.erase(at, sequence.size());
  }
  return bytes;
}

TerminalScreen drawn(std::string_view before, std::string_view bytes) {
  TerminalScreen screen;
  screen.feed(before);
  screen.feed(bytes);
  return screen;
}

// The board's terminal: draws whatever UART0 has sent since the last look.
class BenchTerminal {
 public:
  explicit BenchTerminal(const sim::Simulator& simulator) : simulator_(simulator) {}
  const TerminalScreen& look() {
    const auto& wire = simulator_.uart0Wire();
    for (; fed_ < wire.size(); ++fed_) {
      const char byte = static_cast<char>(wire[fed_].value);
      screen_.feed(std::string_view(&byte, 1));
    }
    return screen_;
  }

 private:
  const sim::Simulator& simulator_;
  std::size_t fed_ = 0;
  TerminalScreen screen_;
};

// The emulator itself: a carriage return alone leaves the longer old text behind, ESC [K
// clears it, and ESC [2J without ESC [H clears but leaves the cursor where it was.
TEST(Screen, TheEmulatorDrawsTheFaultsTheRedrawGuardsAgainst) {
  struct Case {
    const char* bytes;
    std::vector<std::string> rows;  // from the top; the rest must be blank
    std::pair<int, int> cursor;
  };
  const std::vector<Case> cases = {
      {"\x1b[2JPendravine\r\n\rT1: 1000  T2: 1000\rT1: 999  T2: 999",
       {"Pendravine", "T1: 999  T2: 99900"}, {1, 16}},
      {"\x1b[2JPendravine\r\n\rT1: 1000  T2: 1000\x1b[K\rT1: 999  T2: 999\x1b[K",
       {"Pendravine", "T1: 999  T2: 999"}, {1, 16}},
      {"Pendravine\r\nT1: 9\x1b[2JPendravine\r\n", {"", "     Pendravine", ""}, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TerminalScreen screen;
    screen.feed(c.bytes);
    std::vector<std::string> expected(TerminalScreen::kDefaultRows);
    std::copy(c.rows.begin(), c.rows.end(), expected.begin());
    EXPECT_EQ(screen.rows(), expected);
    EXPECT_EQ(screen.cursor(), c.cursor);
  }
}

// A terminal still showing an earlier session, the cursor somewhere in the middle: start-up
// clears it and draws the banner and both counters at the top.
TEST(Screen, StartupShowsTheBannerAndBothCountersAtTheTop) {
  constexpr std::string_view kEarlierSession = "login: user\r\nPassword:\x1b[10;20Hleft here";
  BootedImage image;
  image.runTo(image.halfSecondTick(0) - 1);
  const std::string bytes = image.sim.uart0Text();
  ASSERT_EQ(bytes, ClockReference::startupText()) << "a tick had already begun";

  const TerminalScreen screen = drawn(kEarlierSession, bytes);
  const std::string status = statusRow(image::kStartCount, image::kStartCount);
  EXPECT_EQ(status, "T1: 4000  T2: 4000");
  EXPECT_EQ(screen.rows(), clockScreen(image::kStartCount, image::kStartCount));
  EXPECT_EQ(screen.cursor(), std::make_pair(1, static_cast<int>(status.size())));

  for (std::string_view sequence : {kHome, kClear}) {
    SCOPED_TRACE("without the sequence " + std::string(sequence.substr(1)));
    EXPECT_NE(drawn(kEarlierSession, without(bytes, sequence)).rows(), screen.rows());
  }
}

// Thirty ticks: after each the banner is on the top row, the counters as the tick left them
// on the next, and nothing anywhere else; without ESC [H the banner creeps down.
TEST(Screen, EveryTickRedrawsTheSameTwoRowsAtTheTop) {
  constexpr unsigned kTicks = 30;
  BootedImage image;
  BenchTerminal terminal(image.sim);
  ClockReference reference;
  for (unsigned n = 0; n < kTicks; ++n) {
    SCOPED_TRACE("tick " + std::to_string(n));
    image.runTo(image.halfSecondTick(n) + image::kHalfSecond / 2);
    reference.tick();
    const TerminalScreen& screen = terminal.look();
    ASSERT_EQ(screen.rows(), clockScreen(reference.one(), reference.two()));
    EXPECT_EQ(screen.cursor(),
              std::make_pair(1, static_cast<int>(statusRow(reference.one(), reference.two()).size())));
  }

  const TerminalScreen unhomed = drawn("", without(image.sim.uart0Text(), kHome));
  EXPECT_NE(unhomed.row(0), "Pendravine");
  EXPECT_NE(unhomed.rows(), terminal.look().rows());
}

// Counters preset just above where their printed width shrinks: clock one crosses 1000 to
// 999, clock two 10 to 9 (and then 0 to -1, which widens). The row shows exactly the new
// numbers, no digit of the longer text before.
TEST(Screen, ANumberGrowingShorterLeavesNoStaleDigit) {
  constexpr int kOneAtStart = 1001;
  constexpr int kTwoAtStart = 11;
  constexpr unsigned kTicks = 13;
  BootedImage image;
  image.sim.writeWord(image::variableAddress(image.sim, "cOne"), kOneAtStart);
  image.sim.writeWord(image::variableAddress(image.sim, "cTwo"), kTwoAtStart);
  BenchTerminal terminal(image.sim);
  ClockReference reference(kOneAtStart, kTwoAtStart);
  bool crossedBoth = false;
  for (unsigned n = 0; n < kTicks; ++n) {
    SCOPED_TRACE("tick " + std::to_string(n));
    image.runTo(image.halfSecondTick(n) + image::kHalfSecond / 2);
    reference.tick();
    EXPECT_EQ(terminal.look().rows(), clockScreen(reference.one(), reference.two()));
    crossedBoth = crossedBoth || (reference.one() == 999 && reference.two() == 9);
  }
  ASSERT_TRUE(crossedBoth) << "the presets no longer cross both widths in one tick";
  EXPECT_LT(reference.two(), 0);

  // Without ESC [K the tick that crosses both widths leaves a digit of its first status line
  // (T2 counted, T1 not yet) behind the second.
  ClockReference replay(kOneAtStart, kTwoAtStart);
  std::string twoTicks = ClockReference::startupText();
  twoTicks += replay.tick();
  twoTicks += replay.tick();
  ASSERT_EQ(statusRow(replay.one(), replay.two()), "T1: 999  T2: 9");
  const std::string wire = image.sim.uart0Text().substr(0, twoTicks.size());
  ASSERT_EQ(wire, twoTicks);
  EXPECT_EQ(drawn("", without(wire, kEraseToEnd)).row(1), "T1: 999  T2: 99");
}

// SW1 pressed between ticks 1 and 2: from tick 2 on the screen shows T1 standing while T2
// keeps counting.
TEST(Screen, APausedClockStandsOnScreenWhileTheOtherCounts) {
  constexpr unsigned kPressBeforeTick = 2;
  constexpr unsigned kTicks = 7;
  BootedImage image;
  image.sim.pressButton(sim::Button::SW1,
                        image.halfSecondTick(kPressBeforeTick) - image::kHalfSecond / 2, kHold);
  BenchTerminal terminal(image.sim);
  ClockReference reference;
  std::vector<std::string> statusRows;
  for (unsigned n = 0; n < kTicks; ++n) {
    SCOPED_TRACE("tick " + std::to_string(n));
    if (n == kPressBeforeTick) reference.togglePauseOne();
    image.runTo(image.halfSecondTick(n) + image::kHalfSecond / 2);
    reference.tick();
    const TerminalScreen& screen = terminal.look();
    EXPECT_EQ(screen.rows(), clockScreen(reference.one(), reference.two()));
    statusRows.push_back(screen.row(1));
  }
  const int frozen = image::kStartCount - static_cast<int>(kPressBeforeTick);
  EXPECT_EQ(statusRows[kPressBeforeTick - 1], statusRow(frozen, frozen));
  EXPECT_EQ(statusRows.back(), statusRow(frozen, image::kStartCount - static_cast<int>(kTicks)));

  EXPECT_NE(drawn("", without(image.sim.uart0Text(), kHome)).rows(), terminal.look().rows());
}

}  // namespace
