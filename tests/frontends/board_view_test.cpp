// The board view as a person sees it: pendravine-sim on a pseudo-terminal, its drawing read
// back through libvterm, checked over a few virtual seconds of the real image.
#include <gtest/gtest.h>

#include <thread>
#include <chrono>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "command_run.h"
#include "pty_reading.h"
#include "scratch_dir.h"
#include "vcd_reader.h"
#include "view_terminal.h"

namespace {

using sim::ScreenColour;
using viewtest::ViewTerminal;

constexpr int kRows = 30, kCols = 110;
constexpr int kWallMs = 15'000;  // generous: the suite runs in parallel, under ASan too

struct LampSpec {
  const char* label;
  std::uint8_t colour;  // basic colour index
};
constexpr LampSpec kRed{"red PF1", 1}, kBlue{"blue PF2", 4}, kGreen{"green PF3", 2};

class View {
 public:
  // With `errors`, the run's stderr goes to that file, its terminal still the view's.
  explicit View(std::vector<std::string> arguments, const std::string& image = PENDRAVINE_FIRMWARE_ELF,
                const std::string& errors = "")
      : terminal_(command(std::move(arguments), image, errors), kRows, kCols) {}

  ViewTerminal& terminal() { return terminal_; }

  // Virtual time as the status line shows it.
  std::optional<double> time() const {
    static const std::regex pattern(R"(^\s*([0-9]+\.[0-9]{3}) s )");
    const std::pair<int, int> at = terminal_.find("real time");
    if (at.first < 0) return std::nullopt;
    std::smatch match;
    const std::string row = terminal_.text(at.first, 0, kCols);
    if (!std::regex_search(row, match, pattern)) return std::nullopt;
    return std::stod(match[1]);
  }
  bool waitForTime(double seconds) {
    return terminal_.pumpUntil([&] { return time().value_or(0) >= seconds; }, kWallMs);
  }
  // The lamp is the three cells inside "[...]" before its label; lit is its colour behind them.
  bool lit(const LampSpec& lamp) const {
    const auto [row, col] = terminal_.find(lamp.label);
    if (row < 0) throw std::runtime_error(std::string("no lamp ") + lamp.label + " on the screen");
    const ScreenColour colour = terminal_.screen().cell(row, col - 4).background;
    return colour == ScreenColour{ScreenColour::Kind::Indexed, lamp.colour, 0, 0, 0};
  }
  // What the board's 80 x 24 terminal shows on its row `r`, inside the frame.
  std::string serialRow(int r) const { return terminal_.text(1 + r, 1, 81); }
  // The word beside a button ("pressed", "released", "bouncing") and whether it is held.
  std::string button(const std::string& name) const {
    const auto [row, col] = terminal_.find("[ " + name + " ]");
    if (row < 0) return "";
    return terminal_.text(row, col + 8, col + 21);
  }
  // The board's frame has its right edge on every row: nothing drawn inside spills over it.
  bool boardFrameWhole() const {
    int corner = -1;
    for (int c = 0; c < kCols; ++c) {
      if (terminal_.screen().cell(0, c).text == "\u2510") corner = c;
    }
    if (corner < 0) return false;
    for (int r = 1; r <= 24; ++r) {
      if (terminal_.screen().cell(r, corner).text != "\u2502") return false;
    }
    return true;
  }
  bool buttonDrawnDown(const std::string& name) const {
    const auto [row, col] = terminal_.find("[ " + name + " ]");
    return row >= 0 && terminal_.screen().cell(row, col + 2).reverse;
  }

 private:
  static std::vector<std::string> command(std::vector<std::string> arguments, const std::string& image,
                                          const std::string& errors) {
    arguments.insert(arguments.begin(), {PENDRAVINE_SIM_CLI, image});
    if (!errors.empty()) arguments.insert(arguments.begin(), {"/bin/sh", "-c", R"(f=$1; shift; exec "$@" 2>"$f")", "sh", errors});
    return arguments;
  }
  ViewTerminal terminal_;
};

struct Sample {
  double time;
  bool red, blue, green;
};

// Virtual times at which a lamp was first seen in its new state.
std::vector<std::pair<double, bool>> changes(const std::vector<Sample>& samples, bool Sample::*lamp) {
  std::vector<std::pair<double, bool>> out;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i].*lamp != samples[i - 1].*lamp) out.emplace_back(samples[i].time, samples[i].*lamp);
  }
  return out;
}

// Each change within a short while after the next multiple of `period` (the timers start a
// few milliseconds into the run, a frame comes every 40 ms, and a loaded machine may hold the
// run back a little before pacing catches up), alternating, the first lighting.
void expectBlinking(const std::vector<std::pair<double, bool>>& seen, double period, std::size_t count,
                    const char* name) {
  ASSERT_EQ(seen.size(), count) << name;
  for (std::size_t k = 0; k < seen.size(); ++k) {
    const double tick = period * static_cast<double>(k + 1);
    EXPECT_GT(seen[k].first, tick - 0.05) << name << " change " << k;
    EXPECT_LT(seen[k].first, tick + 0.3) << name << " change " << k;
    EXPECT_EQ(seen[k].second, k % 2 == 0) << name << " change " << k;
  }
}

void expectTerminalRestored(const ViewTerminal& terminal) {
  const termios settings = terminal.settings();
  EXPECT_NE(settings.c_lflag & ICANON, 0U) << "line editing left off";
  EXPECT_NE(settings.c_lflag & ECHO, 0U) << "echo left off";
  EXPECT_EQ(terminal.find("EK-TM4C123GXL").first, -1) << "the view is still on the screen";
}

TEST(BoardView, LampsBlinkAtTheirRatesAndTheScreenShowsTheClock) {
  View view({"--until", "3s"});
  ViewTerminal& terminal = view.terminal();
  std::vector<Sample> samples;
  std::vector<std::string> lastRows;
  std::pair<int, int> lineTitle{-1, -1};
  while (terminal.pumpUntil([&] { return view.time().has_value(); }, kWallMs)) {
    const double t = *view.time();
    if (samples.empty() || t > samples.back().time) {
      samples.push_back({t, view.lit(kRed), view.lit(kBlue), view.lit(kGreen)});
      if (t > 2.7 && t < 2.95) {
        lastRows = {view.serialRow(0), view.serialRow(1), view.serialRow(2)};
        lineTitle = terminal.find(" UART0 115200 8N1 ");
      }
    }
    terminal.pump(15);
    if (t >= 2.95) break;
  }
  ASSERT_GT(samples.size(), 20U) << "too few frames seen";
  EXPECT_FALSE(samples.front().red || samples.front().blue) << "a lamp was lit before the first tick";
  expectBlinking(changes(samples, &Sample::blue), 0.5, 5, "blue PF2");
  expectBlinking(changes(samples, &Sample::red), 1.0, 2, "red PF1");
  EXPECT_TRUE(changes(samples, &Sample::green).empty());
  EXPECT_FALSE(samples.back().green);
  // Five half-second ticks by 2.7 s: each clock down by five, drawn as the firmware draws it.
  EXPECT_EQ(lastRows, (std::vector<std::string>{"Pendravine", "T1: 3995  T2: 3995", ""}));
  // The serial frame is titled with the line the firmware set UART0 to.
  EXPECT_EQ(lineTitle.first, 0);
  EXPECT_EQ(terminal.wait(kWallMs), 0);
  expectTerminalRestored(terminal);
}

// '!' holds SW1 down until pressed again; '2' taps SW2. Each press pauses its clock.
TEST(BoardView, KeysPressHoldAndReleaseTheButtons) {
  View view({"--until", "4s", "--bounce", "20ms"});
  ViewTerminal& terminal = view.terminal();
  ASSERT_TRUE(view.waitForTime(0.3));
  EXPECT_EQ(view.button("SW1"), "released");
  terminal.type("!");
  ASSERT_TRUE(terminal.pumpUntil([&] { return view.button("SW1") == "pressed  held"; }, kWallMs))
      << view.button("SW1");
  EXPECT_TRUE(view.buttonDrawnDown("SW1"));
  EXPECT_FALSE(view.buttonDrawnDown("SW2"));
  EXPECT_TRUE(view.boardFrameWhole());
  terminal.type("!");
  ASSERT_TRUE(terminal.pumpUntil([&] { return view.button("SW1") == "released"; }, kWallMs)) << view.button("SW1");
  EXPECT_FALSE(view.buttonDrawnDown("SW1"));
  terminal.type("2");
  EXPECT_TRUE(terminal.pumpUntil([&] { return view.buttonDrawnDown("SW2"); }, kWallMs)) << "the tap was not shown";
  EXPECT_TRUE(terminal.pumpUntil([&] { return view.button("SW2") == "bouncing"; }, kWallMs)) << "no bounce shown";
  EXPECT_TRUE(view.boardFrameWhole());
  ASSERT_TRUE(terminal.pumpUntil([&] { return view.button("SW2") == "released"; }, kWallMs)) << view.button("SW2");
  // Both clocks now stand still: the status line is the same one second later.
  ASSERT_TRUE(view.waitForTime(view.time().value_or(0) + 0.6));
  const std::string paused = view.serialRow(1);
  ASSERT_TRUE(view.waitForTime(view.time().value_or(0) + 1.0));
  EXPECT_EQ(view.serialRow(1), paused);
  EXPECT_NE(paused, "T1: 4000  T2: 4000");
  EXPECT_EQ(terminal.wait(kWallMs), 0);
}

TEST(BoardView, ResetRestartsTheBannerAndDarkensTheLamps) {
  View view({"--until", "4s"});
  ViewTerminal& terminal = view.terminal();
  ASSERT_TRUE(view.waitForTime(1.2));
  ASSERT_TRUE(terminal.pumpUntil([&] { return view.lit(kBlue) || view.lit(kRed); }, kWallMs));
  ASSERT_TRUE(std::regex_match(view.serialRow(1), std::regex("T1: 399[0-8]  T2: 399[0-8]"))) << view.serialRow(1);
  const double before = *view.time();
  terminal.type("r");
  // The restarted banner and the dark lamps are looked for together: on a loaded machine the
  // view may already be half a second past the reset when the test reads it.
  const auto restarted = [&] {
    return view.serialRow(1) == "T1: 4000  T2: 4000" && !(view.lit(kRed) || view.lit(kBlue) || view.lit(kGreen));
  };
  ASSERT_TRUE(terminal.pumpUntil(restarted, kWallMs)) << view.serialRow(1);
  EXPECT_EQ(view.serialRow(0), "Pendravine");
  EXPECT_GE(view.time().value_or(0), before) << "virtual time went back";
  EXPECT_TRUE(terminal.pumpUntil([&] { return view.serialRow(1) == "T1: 3999  T2: 3999"; }, kWallMs))
      << "the clock did not start again: " << view.serialRow(1);
  EXPECT_EQ(terminal.wait(kWallMs), 0);
}

TEST(BoardView, ATooSmallWindowSaysHowLargeItMustBe) {
  View view({"--until", "3s"});
  ViewTerminal& terminal = view.terminal();
  ASSERT_TRUE(view.waitForTime(0.2));
  terminal.resize(24, 80);
  EXPECT_TRUE(terminal.pumpUntil([&] { return terminal.find("at least 107 x 27").first >= 0; }, kWallMs));
  terminal.resize(kRows, kCols);
  EXPECT_TRUE(terminal.pumpUntil([&] { return terminal.find("EK-TM4C123GXL").first >= 0; }, kWallMs));
  EXPECT_TRUE(terminal.pumpUntil([&] { return view.serialRow(0) == "Pendravine"; }, kWallMs));
  EXPECT_EQ(terminal.wait(kWallMs), 0);
}

struct Leaving {
  const char* name;
  std::function<void(ViewTerminal&)> leave;
};
void PrintTo(const Leaving& c, std::ostream* os) { *os << c.name; }

class LeavingTheView : public ::testing::TestWithParam<Leaving> {};

// However the user leaves, long before --until, the run ends well and the terminal is back.
TEST_P(LeavingTheView, EndsTheRunAndRestoresTheTerminal) {
  View view({"--until", "600s"});
  ViewTerminal& terminal = view.terminal();
  ASSERT_TRUE(view.waitForTime(0.6));
  GetParam().leave(terminal);
  EXPECT_EQ(terminal.wait(kWallMs), 0);
  expectTerminalRestored(terminal);
}

INSTANTIATE_TEST_SUITE_P(
    BoardView, LeavingTheView,
    ::testing::Values(Leaving{"KeyQ", [](ViewTerminal& t) { t.type("q"); }},
                      Leaving{"CtrlC", [](ViewTerminal& t) { t.type("\x03"); }},
                      Leaving{"Sigint", [](ViewTerminal& t) { t.interrupt(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The board shows where the pty is; a client there reads what the view's screen shows.
TEST(BoardView, ThePtyCarriesTheSameStreamAsTheView) {
  View view({"--serial", "pty", "--until", "1500ms"});
  ViewTerminal& terminal = view.terminal();
  ASSERT_TRUE(terminal.pumpUntil([&] { return terminal.find("pty /dev/pts/").first >= 0; }, kWallMs));
  const auto [row, col] = terminal.find("pty /dev/pts/");
  std::smatch match;
  const std::string shown = terminal.text(row, col, kCols);
  ASSERT_TRUE(std::regex_search(shown, match, std::regex("/dev/pts/[0-9]+"))) << shown;
  const std::string path = match[0];
  const int client = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(client, 0) << path;
  ASSERT_TRUE(terminal.pumpUntil([&] { return view.serialRow(1) == "T1: 3999  T2: 3999"; }, kWallMs));
  // The view may show the line before its last bytes have crossed the pty on a loaded machine.
  const std::string stream = ptyread::untilContains(client, "\rT1: 3999  T2: 3999");
  close(client);
  EXPECT_EQ(stream.rfind("\x1b[2J\x1b[HPendravine\r\nT1: 4000  T2: 4000", 0), 0U) << stream;
  EXPECT_NE(stream.find("\rT1: 3999  T2: 3999"), std::string::npos) << stream;
  EXPECT_EQ(terminal.wait(kWallMs), 0);
}

// The last "T1: a  T2: b" the clock sent, {-1, -1} when none.
std::pair<int, int> lastClocks(const std::string& bytes) {
  static const std::regex line("T1: ([0-9]+)  T2: ([0-9]+)");
  std::pair<int, int> last{-1, -1};
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), line); it != std::sregex_iterator(); ++it) {
    last = {std::stoi((*it)[1]), std::stoi((*it)[2])};
  }
  return last;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// A session played in the view with --record: a reset, SW1, bytes typed to UART0, SW2 later,
// then q. Its log played again, headless and in the view, sends the same bytes and ends at the
// same cycle in the same state.
TEST(BoardView, ARecordedSessionReplaysToTheSameBytesAndState) {
  const testsupport::ScratchDir dir;
  const std::string log = (dir / "session.log").string();
  const auto path = [&](const char* name) { return (dir / name).string(); };
  {
    View view({"--record", log, "--output", path("live.bin"), "--stats", "--until", "600s"},
              PENDRAVINE_FIRMWARE_ELF, path("live.err"));
    ViewTerminal& terminal = view.terminal();
    const auto down = [&](const char* name) {
      return terminal.pumpUntil([&] { return view.button(name) == "pressed" || view.button(name) == "bouncing"; },
                                kWallMs);
    };
    ASSERT_TRUE(terminal.pumpUntil([&] { return view.serialRow(1) == "T1: 3999  T2: 3999"; }, kWallMs));
    terminal.type("r");
    ASSERT_TRUE(terminal.pumpUntil([&] { return view.serialRow(1) == "T1: 4000  T2: 4000"; }, kWallMs));
    terminal.type("1");
    ASSERT_TRUE(down("SW1")) << view.button("SW1");
    const double sw1 = view.time().value_or(0);
    terminal.type("hi\r");
    // A tick between the presses: clock two stops lower than clock one.
    ASSERT_TRUE(view.waitForTime(sw1 + 0.8));
    terminal.type("2");
    ASSERT_TRUE(down("SW2")) << view.button("SW2");
    ASSERT_TRUE(view.waitForTime(view.time().value_or(0) + 0.4));
    terminal.type("q");
    ASSERT_EQ(terminal.wait(kWallMs), 0);
  }
  const std::string live = testsupport::readFile(path("live.bin"));
  const std::string liveStats = testsupport::readFile(path("live.err"));
  EXPECT_EQ(occurrences(live, "\x1b[2J\x1b[HPendravine\r\nT1: 4000  T2: 4000"), 2U) << "no restart after the reset";
  const auto [one, two] = lastClocks(live);
  EXPECT_GT(one, two) << "the presses did not pause the clocks in turn";
  ASSERT_FALSE(testsupport::stateHashLine(liveStats).empty()) << liveStats;

  const testsupport::CommandResult headless = testsupport::runCommand(
      dir, PENDRAVINE_SIM_CLI, "--replay '" + log + "' --output '" + path("headless.bin") + "' --stats '" +
                                   PENDRAVINE_FIRMWARE_ELF + "'");
  ASSERT_EQ(headless.status, 0) << headless.err;
  EXPECT_EQ(testsupport::readFile(path("headless.bin")), live);
  EXPECT_EQ(testsupport::statsLine(headless.err, "cycles"), testsupport::statsLine(liveStats, "cycles"));
  EXPECT_EQ(testsupport::stateHashLine(headless.err), testsupport::stateHashLine(liveStats));

  View again({"--replay", log, "--output", path("again.bin"), "--stats"}, PENDRAVINE_FIRMWARE_ELF, path("again.err"));
  ASSERT_EQ(again.terminal().wait(kWallMs), 0);
  const std::string againStats = testsupport::readFile(path("again.err"));
  EXPECT_EQ(testsupport::readFile(path("again.bin")), live);
  EXPECT_EQ(testsupport::statsLine(againStats, "cycles"), testsupport::statsLine(liveStats, "cycles"));
  EXPECT_EQ(testsupport::stateHashLine(againStats), testsupport::stateHashLine(liveStats));
}

TEST(BoardView, RawOnATerminalPassesTheBytesThrough) {
  View view({"--raw", "--until", "700ms"});
  ViewTerminal& terminal = view.terminal();
  EXPECT_EQ(terminal.wait(kWallMs), 0);
  EXPECT_EQ(terminal.text(0, 0, kCols), "Pendravine");
  EXPECT_EQ(terminal.text(1, 0, kCols), "T1: 3999  T2: 3999");
  EXPECT_EQ(terminal.find("EK-TM4C123GXL").first, -1);
}

// Keys at --raw --realtime are typed on the board's terminal: they travel UART0's receive line
// back to back, each stop bit a frame after the last, not all at once into the FIFO.
TEST(BoardView, RawRealtimeKeysTravelTheReceiveLine) {
  const testsupport::ScratchDir dir;
  const std::string file = (dir / "keys.vcd").string();
  View view({"--raw", "--realtime", "--until", "1500ms", "--vcd", file});
  ViewTerminal& terminal = view.terminal();
  ASSERT_TRUE(terminal.pumpUntil([&] { return terminal.find("T1: 4000").first >= 0; }, kWallMs));
  const std::string typed = "hello";
  terminal.type(typed);
  EXPECT_EQ(terminal.wait(kWallMs), 0);
  std::ifstream in(file, std::ios::binary);
  const std::vector<vcd::Edge> rx = vcd::parse({std::istreambuf_iterator<char>(in), {}}).wire("U0RX");
  ASSERT_FALSE(rx.empty()) << "nothing arrived on the receive line";
  const std::uint64_t span = rx.back().time - rx.front().time;
  const std::uint64_t frame = 1390 * 625;  // 8N1 at 115200 baud, in the dump's time unit
  EXPECT_GT(span, (typed.size() - 1) * frame - frame);
  EXPECT_LT(span, typed.size() * frame);
}

TEST(BoardView, AFaultIsReportedOnTheRestoredTerminal) {
  View view({"--until", "1s"}, PENDRAVINE_PARKS_ELF);
  ViewTerminal& terminal = view.terminal();
  EXPECT_EQ(terminal.wait(kWallMs), 3);
  EXPECT_GE(terminal.find("FaultISR").first, 0) << "no fault report on the screen";
  expectTerminalRestored(terminal);
}

// The board view in tmux, under a shell with job control, as a person runs it.
class TmuxShell {
 public:
  TmuxShell() : socket_("pendravine-view-" + std::to_string(getpid())) {
    tmux("new-session -d -x " + std::to_string(kCols) + " -y " + std::to_string(kRows) + " 'bash --norc --noprofile -i'");
  }
  ~TmuxShell() { tmux("kill-server"); }
  TmuxShell(const TmuxShell&) = delete;
  TmuxShell& operator=(const TmuxShell&) = delete;

  void keys(const std::string& keys) { tmux("send-keys -t 0 " + keys); }
  std::string screen() { return tmux("capture-pane -p -t 0"); }
  bool shows(const std::string& text) { return waitFor(text, true); }
  bool hides(const std::string& text) { return waitFor(text, false); }

 private:
  std::string socket_;

  bool waitFor(const std::string& text, bool shown) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWallMs);
    while (std::chrono::steady_clock::now() < end) {
      if ((screen().find(text) != std::string::npos) == shown) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string tmux(const std::string& arguments) {
    const std::string command = std::string("'") + TMUX_PROGRAM + "' -L " + socket_ + " " + arguments + " 2>/dev/null";
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }
};

// Ctrl-Z stops the simulator as it stops any terminal program, whether the board view or the
// keys of a paced run have the terminal: the shell's prompt comes back on the terminal as it
// was, and `fg` goes on, still running, with the keys working again ('q' quits).
struct JobControl {
  const char* name;
  const char* arguments;  // after the image
  const char* view;       // what shows the view is drawn, gone while stopped; null: raw output
  const char* later;      // a tick that comes after the resume
};

void PrintTo(const JobControl& c, std::ostream* os) { *os << c.name; }

class BoardViewJobControl : public ::testing::TestWithParam<JobControl> {};

TEST_P(BoardViewJobControl, CtrlZSuspendsAndFgGoesOn) {
  if (std::string(TMUX_PROGRAM).empty()) GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
  const JobControl& c = GetParam();
  TmuxShell shell;
  shell.keys(std::string("\"'") + PENDRAVINE_SIM_CLI + "' '" + PENDRAVINE_FIRMWARE_ELF + "' " + c.arguments + "\" Enter");
  ASSERT_TRUE(shell.shows("T1: 3999")) << shell.screen();
  shell.keys("C-z");
  ASSERT_TRUE(shell.shows("Stopped")) << shell.screen();
  if (c.view != nullptr) {
    EXPECT_EQ(shell.screen().find(c.view), std::string::npos) << "the view stayed on the shell's screen";
  }
  shell.keys("fg Enter");
  if (c.view != nullptr) {
    ASSERT_TRUE(shell.shows(c.view)) << shell.screen();
  }
  EXPECT_TRUE(shell.shows(c.later)) << shell.screen();
  shell.keys("q");
  if (c.view != nullptr) {
    ASSERT_TRUE(shell.hides(c.view)) << shell.screen();
  }
  shell.keys("'echo status $?' Enter");
  EXPECT_TRUE(shell.shows("status 0")) << shell.screen();
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, BoardViewJobControl,
    ::testing::Values(JobControl{"BoardView", "", "EK-TM4C123GXL", "T1: 399"},
                      JobControl{"PacedRawOutput", "--realtime --raw", nullptr, "T1: 3997"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
