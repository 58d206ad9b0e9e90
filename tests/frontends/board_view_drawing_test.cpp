// The board view fed events directly, drawing onto a pseudo-terminal whose other side a
// libvterm screen reads: the serial screen's colours and cursor, the lamps, the buttons.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pty_reading.h"
#include "sim/board.h"
#include "sim/board_view.h"
#include "sim/simulator.h"
#include "sim/terminal_screen.h"
#include "sim/uart_model.h"
#include "view_terminal.h"

namespace {

using sim::Cycle;
using sim::ScreenColour;

constexpr int kRows = 30, kCols = 110;
constexpr int kSerialRow = 1, kSerialCol = 1;  // the 80 x 24 screen inside its frame

ScreenColour indexed(std::uint8_t index) { return {ScreenColour::Kind::Indexed, index, 0, 0, 0}; }

class Drawing : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{kRows, kCols, 0, 0};
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    setenv("TERM", "xterm-256color", 1);
    out_ = fdopen(dup(slave_), "w");
    in_ = fdopen(dup(slave_), "r");
    screen_.enableAlternateScreen();
    view_.emplace("pty /dev/pts/99", out_, in_);
  }
  void TearDown() override {
    view_.reset();
    if (out_ != nullptr) std::fclose(out_);
    if (in_ != nullptr) std::fclose(in_);
    close(slave_);
    close(master_);
  }
  void transmit(const std::string& bytes) {
    for (const char c : bytes) view_->onUartTransmit(0, sim::WireByte{static_cast<std::uint8_t>(c), 0, 0});
  }
  // One frame: past the frame interval (the sleep is a least wait), drawn, and read into the
  // screen. A mark written after the frame tells when all of it has crossed the pty, however
  // long a loaded machine takes.
  void frame(Cycle now) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    view_->refresh(now);
    constexpr std::string_view kMark = "\x1b]pendravine-frame-end\x07";
    ASSERT_EQ(write(slave_, kMark.data(), kMark.size()), static_cast<ssize_t>(kMark.size()));
    std::string drawn;
    while (drawn.find(kMark) == std::string::npos) {
      const std::string more = ptyread::atLeast(master_, 1);
      ASSERT_FALSE(more.empty()) << "the frame did not arrive";
      drawn += more;
    }
    screen_.feed(std::string_view(drawn).substr(0, drawn.find(kMark)));
  }
  sim::ScreenCell serialCell(int r, int c) const { return screen_.cell(kSerialRow + r, kSerialCol + c); }
  std::pair<int, int> find(const std::string& text) const { return viewtest::findOnScreen(screen_, text); }
  ScreenColour lampColour(const std::string& label) const {
    const auto [r, c] = find(label);
    return r < 0 ? ScreenColour{} : screen_.cell(r, c - 4).background;
  }

  int master_ = -1, slave_ = -1;
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
  sim::TerminalScreen screen_{kRows, kCols};
  std::optional<sim::BoardView> view_;
};

TEST_F(Drawing, TheSerialScreenKeepsItsColoursAttributesAndCursor) {
  transmit("\x1b[2J\x1b[H\x1b[31mred\x1b[0m \x1b[1;44mbold on blue\x1b[0m\r\n\x1b[7mrev\x1b[0m\x1b[5;12H");
  frame(0);
  EXPECT_EQ(serialCell(0, 0).text, "r");
  EXPECT_EQ(serialCell(0, 0).foreground, indexed(1));
  EXPECT_EQ(serialCell(0, 3).background, ScreenColour{});
  EXPECT_EQ(serialCell(0, 4).background, indexed(4));
  EXPECT_TRUE(serialCell(0, 4).bold);
  EXPECT_TRUE(serialCell(1, 0).reverse);
  EXPECT_FALSE(serialCell(1, 3).reverse);
  EXPECT_EQ(screen_.cursor(), std::make_pair(kSerialRow + 4, kSerialCol + 11));
  EXPECT_TRUE(screen_.cursorVisible());
  transmit("\x1b[?25l");
  frame(1);
  EXPECT_FALSE(screen_.cursorVisible());
}

// This terminal has 256 colours: a true colour from the line becomes the nearest of them.
TEST_F(Drawing, TrueColoursTakeTheNearestOfTheTerminalsPalette) {
  transmit("\x1b[H\x1b[38;2;255;0;0mR\x1b[38;2;0;128;255mB\x1b[48;2;250;250;250mW");
  frame(0);
  EXPECT_EQ(serialCell(0, 0).foreground, indexed(16 + 5 * 36));
  EXPECT_EQ(serialCell(0, 1).foreground, indexed(16 + 3 * 6 + 5));
  EXPECT_EQ(serialCell(0, 2).background, indexed(16 + 5 * 36 + 5 * 6 + 5));
}

// The serial frame's title is the line as the firmware set it up, named as a terminal offers it.
TEST_F(Drawing, TheSerialFrameIsTitledWithTheLineItsUartIsSetTo) {
  struct Case {
    std::optional<sim::UartLine> line;
    const char* title;
  };
  const Case cases[] = {
      {sim::UartLine{16e6 / (16 * (8 + 44 / 64.0)), 8, 'N', 1}, " UART0 115200 8N1 "},
      {sim::UartLine{9600.48, 7, 'E', 2}, " UART0 9600 7E2 "},
      {sim::UartLine{117400, 8, 'O', 1}, " UART0 115200 8O1 "},  // 1.9 % fast
      {sim::UartLine{118000, 8, 'N', 1}, " UART0 118000 8N1 "},  // no terminal's rate
      {sim::UartLine{2e6, 5, 'M', 1}, " UART0 2000000 5M1 "},
      {std::nullopt, " UART0 "},
  };
  Cycle now = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    view_->showConsoleLine(c.line);
    frame(now += 100);
    EXPECT_EQ(find(c.title), std::make_pair(0, kSerialCol + 1));
  }
}

TEST_F(Drawing, LampsLightInTheirColourWhileTheirPinIsHigh) {
  struct Case {
    const char* label;
    unsigned pin;
    std::uint8_t colour;
  };
  for (const Case& lamp : {Case{"red PF1", 1, 1}, Case{"blue PF2", 2, 4}, Case{"green PF3", 3, 2}}) {
    view_->onPinChange({'F', lamp.pin, true, 100});
    frame(200);
    EXPECT_EQ(lampColour(lamp.label), indexed(lamp.colour)) << lamp.label;
    view_->onPinChange({'F', lamp.pin, false, 300});
    frame(400);
    EXPECT_EQ(lampColour(lamp.label), ScreenColour{}) << lamp.label;
  }
  view_->onPinChange({'A', 1, true, 500});  // not a lamp
  frame(600);
  for (const char* label : {"red PF1", "blue PF2", "green PF3"}) EXPECT_EQ(lampColour(label), ScreenColour{});
}

TEST_F(Drawing, ResetClearsTheSerialScreenAndDarkensTheLamps) {
  transmit("before reset");
  view_->onPinChange({'F', 2, true, 100});
  frame(200);
  ASSERT_EQ(serialCell(0, 0).text, "b");
  view_->onBoardReset(300);
  frame(400);
  EXPECT_EQ(serialCell(0, 0).text, " ");
  EXPECT_EQ(lampColour("blue PF2"), ScreenColour{});
  EXPECT_TRUE(screen_.cell(find("[RESET]").first, find("[RESET]").second).reverse) << "reset not shown";
  EXPECT_GE(find("pty /dev/pts/99").first, 0);
}

// The contact bounces for a few ms; a person sees "bouncing" for a moment, then the state.
TEST_F(Drawing, AButtonShowsItsBounceThenItsState) {
  constexpr Cycle kMs = sim::kSystemClockHz / 1000;
  const auto state = [&] {
    const auto [r, c] = find("[ SW1 ]");
    std::string word;
    for (int i = c + 8; i < c + 16; ++i) word += screen_.cell(r, i).text;
    return word.erase(word.find_last_not_of(' ') + 1);
  };
  frame(0);
  EXPECT_EQ(state(), "released");
  for (const auto& [level, at] : {std::pair{false, 10 * kMs}, {true, 11 * kMs}, {false, 12 * kMs}}) {
    view_->onPinChange({'F', 4, level, at});
  }
  frame(20 * kMs);
  EXPECT_EQ(state(), "bouncing");
  frame(500 * kMs);
  EXPECT_EQ(state(), "pressed");
  view_->onPinChange({'F', 4, true, 600 * kMs});  // a clean release
  frame(601 * kMs);
  EXPECT_EQ(state(), "released");
}

// On a variant without the buttons' port, their keys work nothing, type nothing, and the
// status line says why instead of the run ending on the exception.
TEST_F(Drawing, AButtonOnAnAbsentPortSaysWhyItDoesNothing) {
  sim::SimulatorOptions options;
  options.absentPeripherals.push_back(sim::findPeripheral("GPIOF")->gate);
  sim::Simulator simulator(options);
  ASSERT_EQ(write(master_, "1@", 2), 2);
  pollfd keys{slave_, POLLIN, 0};
  ASSERT_EQ(poll(&keys, 1, ptyread::kGenerousMs), 1) << "the keys did not cross the pty";
  std::string typed;
  EXPECT_TRUE(view_->handleKeys(simulator, [&](std::uint8_t key) { typed.push_back(static_cast<char>(key)); }));
  frame(0);
  EXPECT_EQ(typed, "");
  EXPECT_GE(find("SW2 is on GPIOF, which this device variant does not have").first, 0);
  EXPECT_EQ(find("held").first, -1) << "a button that could not be held is drawn held";
}

}  // namespace
