#include "sim/board_view.h"

#include <curses.h>

#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "sim/board.h"
#include "sim/simulator.h"
#include "sim/uart_model.h"

namespace sim {

namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(33);
constexpr auto kSpeedWindow = std::chrono::milliseconds(500);
// A button is shown bouncing while its edges come this close together, and for a while after,
// so that a few milliseconds of chatter stay visible to a person.
constexpr Cycle kBounceGap = kSystemClockHz / 100;   // 10 ms
constexpr Cycle kBounceShown = kSystemClockHz / 5;  // 200 ms
constexpr Cycle kResetShown = kSystemClockHz / 3;

constexpr int kCtrlC = 0x03;
constexpr int kCtrlZ = 0x1A;
constexpr int kSerialTop = 0, kSerialLeft = 0;
constexpr int kPanelLeft = TerminalScreen::kDefaultCols + 3;
constexpr int kStatusRow = TerminalScreen::kDefaultRows + 2;

// Pairs 1-3 light the lamps; the serial screen's pairs are made from kFirstScreenPair on.
constexpr short kLampPairs[3] = {1, 2, 3};
constexpr short kFirstScreenPair = 8;

short lampColour(std::string_view colour) {
  if (colour == "red") return COLOR_RED;
  if (colour == "green") return COLOR_GREEN;
  if (colour == "blue") return COLOR_BLUE;
  return COLOR_WHITE;
}

// "red PF1": the colour the lamp lights in and the pin that drives it.
std::string lampLabel(const LedDescription& led) {
  return std::string(led.colour) + " P" + led.pin.port + std::to_string(led.pin.pin);
}

// Rates a terminal offers: a line within 2 % of one of them is read cleanly at it.
constexpr double kTerminalRates[] = {300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
                                     38400, 57600, 115200, 230400, 460800, 921600, 1000000, 2000000};
constexpr double kRateTolerance = 0.02;

std::string rateText(double baud) {
  for (const double rate : kTerminalRates) {
    if (std::abs(baud - rate) <= kRateTolerance * rate) return std::to_string(static_cast<long>(rate));
  }
  return std::to_string(std::lround(baud));
}

const PeripheralDescription& consolePort() {
  const BoardDescription& board = ekTm4c123gxl();
  for (const PeripheralDescription& part : board.peripherals) {
    if (part.kind == PeripheralKind::Uart && part.index == board.consoleUart) return part;
  }
  throw std::logic_error("the board table has no console UART");
}

struct Key {
  Button button;
  int tapKey, holdKey;
};
constexpr Key kButtons[2] = {{Button::SW1, '1', '!'}, {Button::SW2, '2', '@'}};

// The nearest basic colour; ANSI numbers them by red, green and blue bits.
short basicColour(const ScreenColour& colour) {
  const auto on = [](std::uint8_t level) { return level >= 128 ? 1 : 0; };
  return static_cast<short>(on(colour.red) | on(colour.green) << 1 | on(colour.blue) << 2);
}

// On a 256-colour terminal, the nearest entry of the palette's 6 x 6 x 6 colour cube.
short cubeColour(const ScreenColour& colour) {
  constexpr int kCube = 16, kSteps = 6, kStep = 51;  // 255 / 5
  const auto level = [](std::uint8_t value) { return (value + kStep / 2) / kStep; };
  return static_cast<short>(kCube + level(colour.red) * kSteps * kSteps + level(colour.green) * kSteps +
                            level(colour.blue));
}

short cursesColour(const ScreenColour& colour) {
  switch (colour.kind) {
    case ScreenColour::Kind::Default:
      return -1;
    case ScreenColour::Kind::Indexed:
      if (colour.index < COLORS) return colour.index;
      return static_cast<short>(colour.index % 8);
    case ScreenColour::Kind::Rgb:
      return COLORS >= 256 ? cubeColour(colour) : basicColour(colour);
  }
  return -1;
}

}  // namespace

BoardView::BoardView(std::string note, std::FILE* out, std::FILE* in)
    : note_(std::move(note)), consoleTitle_(consolePort().name), speedSince_(Clock::now()) {
  // Characters as the user's terminal encodes them; numbers stay as the C locale writes them.
  std::setlocale(LC_CTYPE, "");
  terminal_ = newterm(nullptr, out, in);
  if (terminal_ == nullptr) {
    throw std::runtime_error(
        "the board view cannot drive this terminal (TERM not set or unknown); --raw sends UART0's bytes straight to it");
  }
  raw();  // Ctrl-C arrives as a key, so quitting restores the terminal the same way
  noecho();
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  if (has_colors()) {
    start_color();
    use_default_colors();
    for (int i = 0; i < 3; ++i) init_pair(kLampPairs[i], COLOR_BLACK, lampColour(ekTm4c123gxl().leds[i].colour));
  }
}

BoardView::~BoardView() {
  endwin();
  delscreen(terminal_);
}

void BoardView::onUartTransmit(unsigned uart, const WireByte& byte) {
  if (uart == ekTm4c123gxl().consoleUart) serial_.feed(std::string_view(reinterpret_cast<const char*>(&byte.value), 1));
}

void BoardView::onPinChange(const PinEvent& event) {
  const PinRef pin{event.port, event.pin};
  for (int i = 0; i < 3; ++i) {
    if (pin == ekTm4c123gxl().leds[i].pin) lamps_[i] = event.high;
  }
  for (int i = 0; i < 2; ++i) {
    if (pin != describe(kButtons[i].button).pin) continue;
    ButtonState& state = buttons_[i];
    state.pressed = !event.high;  // the switch pulls the pin to ground
    state.previousEdge = state.lastEdge;
    state.lastEdge = event.cycle;
    state.everMoved = true;
  }
}

// The board's terminal is a separate device: a reset clears it as a fresh connection would.
void BoardView::onBoardReset(Cycle cycle) {
  serial_.reset();
  for (bool& lamp : lamps_) lamp = false;
  resetAt_ = cycle;
  everReset_ = true;
}

bool BoardView::handleKeys(Simulator& simulator, const std::function<void(std::uint8_t)>& type) {
  for (int key = getch(); key != ERR; key = getch()) {
    if (key == 'q' || key == kCtrlC) return false;
    if (key == kCtrlZ) {
      suspend();
      continue;
    }
    if (key == KEY_RESIZE) {
      resized_ = true;
      continue;
    }
    if (key == 'r') {
      simulator.resetBoard();
      continue;
    }
    // Anything else is typed on the board's terminal.
    if (!workButton(simulator, key) && key >= 0 && key < 0x100) type(static_cast<std::uint8_t>(key));
  }
  return true;
}

// Raw mode turns Ctrl-Z into a key: do what the terminal would, with the shell's terminal
// given back while stopped and the whole view drawn again on `fg`.
void BoardView::suspend() {
  def_prog_mode();
  endwin();
  std::fflush(stdout);
  std::raise(SIGTSTP);
  reset_prog_mode();
  clearok(curscr, TRUE);
  resized_ = true;
}

bool BoardView::workButton(Simulator& simulator, int key) {
  for (int i = 0; i < 2; ++i) {
    const Key& button = kButtons[i];
    if (key != button.tapKey && key != button.holdKey) continue;
    try {
      if (key == button.tapKey) {
        simulator.pressButton(button.button, simulator.now(), kTapHold);
      } else {
        simulator.setButton(button.button, !buttons_[i].held);
        buttons_[i].held = !buttons_[i].held;
      }
      notice_.clear();
    } catch (const std::out_of_range&) {
      notice_ = onAbsentPort(button.button);
    }
    return true;
  }
  return false;
}

void BoardView::refresh(Cycle now) {
  const Clock::time_point start = Clock::now();
  if (!resized_ && start - lastFrame_ < kFrameInterval) return;
  lastFrame_ = start;
  updateSpeed(now);
  draw(now);
  ++stats_.frames;
  stats_.drawing += Clock::now() - start;
}

void BoardView::updateSpeed(Cycle now) {
  const Clock::time_point wall = Clock::now();
  const std::chrono::duration<double> elapsed = wall - speedSince_;
  if (elapsed < kSpeedWindow) return;
  speed_ = secondsFromCycles(now - speedFrom_) / elapsed.count();
  speedSince_ = wall;
  speedFrom_ = now;
}

bool BoardView::fits() const { return LINES >= kMinRows && COLS >= kMinCols; }

void BoardView::draw(Cycle now) {
  if (resized_) {
    clear();
    resized_ = false;
  }
  if (!fits()) {
    drawTooSmall();
  } else {
    drawSerial();
    drawBoard(now);
    drawStatus(now);
    const auto [row, col] = serial_.cursor();
    curs_set(serial_.cursorVisible() ? 1 : 0);
    move(kSerialTop + 1 + row, kSerialLeft + 1 + col);
  }
  ::refresh();
}

// "UART0 115200 8N1" once the firmware has set the line up, the UART's name alone before.
void BoardView::showConsoleLine(const std::optional<UartLine>& line) {
  consoleTitle_ = consolePort().name;
  if (!line) return;
  consoleTitle_ += " " + rateText(line->baud) + " " + std::to_string(line->dataBits) + line->parity +
                   std::to_string(line->stopBits);
}

void BoardView::drawTooSmall() const {
  erase();
  mvprintw(0, 0, "The board view needs a window of at least %d x %d; this one is %d x %d.", kMinCols, kMinRows,
           COLS, LINES);
  mvprintw(1, 0, "Make it larger, or press q to quit.");
  curs_set(0);
}

short BoardView::pairFor(const ScreenColour& foreground, const ScreenColour& background) {
  if (!has_colors()) return 0;
  const std::pair<short, short> key{cursesColour(foreground), cursesColour(background)};
  if (key.first == -1 && key.second == -1) return 0;
  const auto found = pairs_.find(key);
  if (found != pairs_.end()) return found->second;
  const int next = kFirstScreenPair + static_cast<int>(pairs_.size());
  if (next >= COLOR_PAIRS) return 0;
  init_pair(static_cast<short>(next), key.first, key.second);
  pairs_.emplace(key, static_cast<short>(next));
  return static_cast<short>(next);
}

void BoardView::drawSerial() {
  const int rows = serial_.rowCount(), cols = serial_.colCount();
  mvaddch(kSerialTop, kSerialLeft, ACS_ULCORNER);
  mvhline(kSerialTop, kSerialLeft + 1, ACS_HLINE, cols);
  mvaddch(kSerialTop, kSerialLeft + cols + 1, ACS_URCORNER);
  mvvline(kSerialTop + 1, kSerialLeft, ACS_VLINE, rows);
  mvvline(kSerialTop + 1, kSerialLeft + cols + 1, ACS_VLINE, rows);
  mvaddch(kSerialTop + rows + 1, kSerialLeft, ACS_LLCORNER);
  mvhline(kSerialTop + rows + 1, kSerialLeft + 1, ACS_HLINE, cols);
  mvaddch(kSerialTop + rows + 1, kSerialLeft + cols + 1, ACS_LRCORNER);
  mvaddstr(kSerialTop, kSerialLeft + 2, (" " + consoleTitle_ + " ").c_str());
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols;) {
      const ScreenCell cell = serial_.cell(r, c);
      attr_t attributes = A_NORMAL;
      if (cell.bold) attributes |= A_BOLD;
      if (cell.underline) attributes |= A_UNDERLINE;
      if (cell.blink) attributes |= A_BLINK;
      if (cell.reverse) attributes |= A_REVERSE;
      attrset(attributes | COLOR_PAIR(pairFor(cell.foreground, cell.background)));
      mvaddstr(kSerialTop + 1 + r, kSerialLeft + 1 + c, cell.text.c_str());
      c += cell.width;
    }
  }
  attrset(A_NORMAL);
}

void BoardView::drawLamp(int row, int index) const {
  mvaddstr(row, kPanelLeft + 1, "[");
  if (lamps_[index]) {
    attrset(COLOR_PAIR(kLampPairs[index]) | A_BOLD);
    addstr("###");
  } else {
    attrset(A_DIM);
    addstr(" . ");
  }
  attrset(A_NORMAL);
  printw("] %-10s", lampLabel(ekTm4c123gxl().leds[index]).c_str());
}

void BoardView::drawButton(int row, int index, Cycle now) const {
  const ButtonState& state = buttons_[index];
  const bool bouncing = state.everMoved && now - state.lastEdge < kBounceShown &&
                        state.lastEdge - state.previousEdge < kBounceGap;
  if (state.pressed) attrset(A_REVERSE);
  const std::string_view name = describe(kButtons[index].button).name;
  mvprintw(row, kPanelLeft + 1, "[ %.*s ]", static_cast<int>(name.size()), name.data());
  attrset(A_NORMAL);
  const char* shown = bouncing ? "bouncing" : state.pressed ? "pressed" : "released";
  printw(" %-8s %-4s", shown, state.held ? "held" : "");
}

void BoardView::drawBoard(Cycle now) const {
  const int right = kPanelLeft + kPanelCols - 1;
  const int bottom = TerminalScreen::kDefaultRows + 1;
  mvaddch(0, kPanelLeft, ACS_ULCORNER);
  mvhline(0, kPanelLeft + 1, ACS_HLINE, kPanelCols - 2);
  mvaddch(0, right, ACS_URCORNER);
  mvvline(1, kPanelLeft, ACS_VLINE, bottom - 1);
  mvvline(1, right, ACS_VLINE, bottom - 1);
  mvaddch(bottom, kPanelLeft, ACS_LLCORNER);
  mvhline(bottom, kPanelLeft + 1, ACS_HLINE, kPanelCols - 2);
  mvaddch(bottom, right, ACS_LRCORNER);
  mvaddstr(0, kPanelLeft + 2, (" " + std::string(ekTm4c123gxl().name) + " ").c_str());
  mvaddstr(2, kPanelLeft + 2, "RGB LED");
  for (int i = 0; i < 3; ++i) drawLamp(4 + 2 * i, i);
  mvaddstr(12, kPanelLeft + 2, "buttons");
  for (int i = 0; i < 2; ++i) drawButton(14 + 2 * i, i, now);
  if (everReset_ && now - resetAt_ < kResetShown) attrset(A_REVERSE);
  mvaddstr(19, kPanelLeft + 1, "[RESET]");
  attrset(A_NORMAL);
  if (!note_.empty()) mvaddnstr(22, kPanelLeft + 2, note_.c_str(), kPanelCols - 3);
}

void BoardView::drawStatus(Cycle now) const {
  move(kStatusRow, 0);
  clrtoeol();
  mvprintw(kStatusRow, 0, " %10.3f s  %5.2fx real time | %s", secondsFromCycles(now), speed_,
           notice_.empty() ? "1/2 tap SW1/SW2  !/@ hold SW1/SW2  r reset  q quit" : notice_.c_str());
}

}  // namespace sim
