// The terminal model's cells as a front end draws them: text, colours, attributes, cursor.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sim/terminal_screen.h"

namespace {

using sim::ScreenCell;
using sim::ScreenColour;
using sim::TerminalScreen;

ScreenColour indexed(std::uint8_t index) { return {ScreenColour::Kind::Indexed, index, 0, 0, 0}; }

struct CellCase {
  const char* name;
  const char* bytes;  // drawn at the home position; the cell looked at is (0, 0)
  std::string text;
  ScreenColour foreground, background;
  bool bold, underline, reverse;
};

void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class Cells : public ::testing::TestWithParam<CellCase> {};

TEST_P(Cells, CarryTheirColoursAndAttributes) {
  const CellCase& c = GetParam();
  TerminalScreen screen;
  screen.feed(c.bytes);
  const ScreenCell cell = screen.cell(0, 0);
  EXPECT_EQ(cell.text, c.text);
  EXPECT_EQ(cell.foreground, c.foreground);
  EXPECT_EQ(cell.background, c.background);
  EXPECT_EQ(cell.bold, c.bold);
  EXPECT_EQ(cell.underline, c.underline);
  EXPECT_EQ(cell.reverse, c.reverse);
}

INSTANTIATE_TEST_SUITE_P(
    TerminalScreen, Cells,
    ::testing::Values(CellCase{"Plain", "P", "P", {}, {}, false, false, false},
                      CellCase{"Blank", "", " ", {}, {}, false, false, false},
                      CellCase{"RedText", "\x1b[31mR", "R", indexed(1), {}, false, false, false},
                      CellCase{"OnBlue", "\x1b[44mB", "B", {}, indexed(4), false, false, false},
                      CellCase{"BrightGreen", "\x1b[92mG", "G", indexed(10), {}, false, false, false},
                      CellCase{"Palette", "\x1b[38;5;200mI", "I", indexed(200), {}, false, false, false},
                      CellCase{"TrueColour", "\x1b[48;2;10;20;30mT", "T", {}, {ScreenColour::Kind::Rgb, 0, 10, 20, 30},
                               false, false, false},
                      CellCase{"Attributes", "\x1b[1;4;7mA", "A", {}, {}, true, true, true},
                      CellCase{"ResetAttributes", "\x1b[1;31m\x1b[0mN", "N", {}, {}, false, false, false},
                      CellCase{"Utf8", "\xc3\xa9", "\xc3\xa9", {}, {}, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalScreen, CursorVisibilityFollowsTheProgramAndComesBackOnReset) {
  TerminalScreen screen;
  EXPECT_TRUE(screen.cursorVisible());
  screen.feed("\x1b[?25l");
  EXPECT_FALSE(screen.cursorVisible());
  screen.feed("\x1b[?25h");
  EXPECT_TRUE(screen.cursorVisible());
  screen.feed("\x1b[?25l");
  screen.reset();
  EXPECT_TRUE(screen.cursorVisible());
}

TEST(TerminalScreen, ResetBlanksTheScreenAndHomesTheCursorAndPen) {
  TerminalScreen screen;
  screen.feed("\x1b[31mboard\r\nsecond");
  screen.reset();
  EXPECT_EQ(screen.text(), "");
  EXPECT_EQ(screen.cursor(), std::make_pair(0, 0));
  screen.feed("x");
  EXPECT_EQ(screen.cell(0, 0).foreground, ScreenColour{});
}

TEST(TerminalScreen, AMovedScreenStillFollowsTheCursorMode) {
  TerminalScreen first;
  TerminalScreen moved = std::move(first);
  moved.feed("\x1b[?25l");
  EXPECT_FALSE(moved.cursorVisible());
}

TEST(TerminalScreen, CellsOutsideTheScreenAreRefused) {
  const TerminalScreen screen(24, 80);
  for (const auto& [r, c] : {std::pair{-1, 0}, {24, 0}, {0, -1}, {0, 80}}) {
    EXPECT_THROW((void)screen.cell(r, c), std::out_of_range) << r << "," << c;
  }
  EXPECT_NO_THROW((void)screen.cell(23, 79));
}

TEST(TerminalScreen, AWideCharacterTakesTwoColumns) {
  TerminalScreen screen;
  screen.feed("\xe4\xb8\xad!");  // a CJK ideograph, then '!'
  EXPECT_EQ(screen.cell(0, 0).width, 2);
  EXPECT_EQ(screen.cell(0, 2).text, "!");
}

}  // namespace

namespace {

TEST(TerminalScreen, TheAlternateScreenGivesBackWhatWasThere) {
  TerminalScreen screen;
  screen.enableAlternateScreen();
  screen.feed("shell$ ");
  screen.feed("\x1b[?1049h\x1b[Hfull-screen program");
  EXPECT_EQ(screen.row(0), "full-screen program");
  screen.feed("\x1b[?1049l");
  EXPECT_EQ(screen.row(0), "shell$");
}

}  // namespace

namespace {

// Bytes are drawn late, and not at all before a whole-screen erase with the cursor homed after
// it; what shows must be just what drawing every byte at once shows.
struct StreamCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::string clockRedraws(int seconds) {
  std::string out;
  for (int s = 0; s < seconds; ++s) {
    out += "\x1b[2J\x1b[HPendravine\r\n\rT1: " + std::to_string(4000 - s) + "  T2: 4000\x1b[K";
    out += "\rT1: " + std::to_string(3999 - s) + "  T2: 4000\x1b[K";
  }
  return out;
}

void expectSameScreen(const TerminalScreen& seen, const TerminalScreen& drawn) {
  EXPECT_EQ(seen.cursor(), drawn.cursor());
  EXPECT_EQ(seen.cursorVisible(), drawn.cursorVisible());
  for (int r = 0; r < seen.rowCount(); ++r) {
    for (int c = 0; c < seen.colCount(); ++c) {
      const ScreenCell a = seen.cell(r, c), b = drawn.cell(r, c);
      ASSERT_TRUE(a.text == b.text && a.width == b.width && a.foreground == b.foreground &&
                  a.background == b.background && a.bold == b.bold && a.reverse == b.reverse)
          << "cell " << r << "," << c << ": '" << a.text << "' against '" << b.text << "'";
    }
  }
}

class LateDrawing : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LateDrawing, ShowsWhatDrawingEveryByteShows) {
  const std::string& bytes = GetParam().bytes;
  TerminalScreen everyByte;
  for (char byte : bytes) {
    everyByte.feed(std::string_view(&byte, 1));
    (void)everyByte.cursor();  // a look draws what is pending
  }
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, bytes.size() + 1}) {
    TerminalScreen late;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) late.feed(std::string_view(bytes).substr(at, chunk));
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    expectSameScreen(late, everyByte);
  }
}

std::string lines(int count) {
  std::string out;
  for (int n = 0; n < count; ++n) out += "line " + std::to_string(n) + "\r\n";
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    TerminalScreen, LateDrawing,
    ::testing::Values(StreamCase{"ClockRedraws", clockRedraws(5)},
                      StreamCase{"ColourBeforeTheErase", "\x1b[44mblue\x1b[2J\x1b[Hafter"},
                      StreamCase{"ColourAfterAnErase", clockRedraws(2) + "\x1b[31mred\x1b[2J\x1b[Hplain"},
                      StreamCase{"EraseWithoutHome", "text\r\nmore\x1b[2Jafter"},
                      StreamCase{"HomeBeforeErase", "text\x1b[H\x1b[2Jafter"},
                      StreamCase{"CursorMovesAndLineErases", "abc\x1b[5;5Hxyz\x1b[K\x1b[3A\x1b[2J\x1b[Hnew"},
                      StreamCase{"ScrolledPastTheBottom", lines(30) + "\x1b[2J\x1b[Hx\r\n" + lines(3)},
                      StreamCase{"WrappedAtTheLastColumn", std::string(85, 'w') + "\x1b[2J\x1b[Hy"},
                      StreamCase{"ScrollRegion", "\x1b[5;10r" + lines(12) + "\x1b[2J\x1b[H" + lines(12)},
                      StreamCase{"OriginMode", "\x1b[3;8r\x1b[?6h\x1b[2J\x1b[Ho"},
                      StreamCase{"HiddenCursor", "\x1b[?25l\x1b[2J\x1b[Hh"},
                      StreamCase{"Utf8BeforeTheErase", "\xc3\xa9\xe4\xb8\xad\x1b[2J\x1b[H\xc3"},
                      StreamCase{"EscapeSplitAcrossAnErase", "a\x1b[2J\x1b[Hb\x1b"},
                      StreamCase{"TabsAndBackspaces", "a\tb\bc\x1b[2J\x1b[Hd\te"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
