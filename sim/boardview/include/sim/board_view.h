// The board as it sits on the desk, full screen in a terminal (ncurses): UART0's screen as a
// terminal shows it, in a frame; beside it the RGB LED's three lamps, the two buttons and
// reset; below, virtual time, speed and the keys that work the board.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "sim/board_observer.h"
#include "sim/terminal_screen.h"

struct screen;  // ncurses' SCREEN

namespace sim::frontend {
class FrontEndKind;
}

namespace sim {

class Simulator;
struct UartLine;  // sim/uart_model.h

class BoardView final : public BoardObserver {
 public:
  struct Stats {
    std::uint64_t frames = 0;
    std::chrono::duration<double> drawing{0};  // wall time spent building and sending frames
  };

  // Takes over the terminal on `in` and `out`; `note` is shown on the board (e.g. where the
  // pty is). Throws std::runtime_error when that is no terminal ncurses can drive.
  explicit BoardView(std::string note = {}, std::FILE* out = stdout, std::FILE* in = stdin);
  // Gives the terminal back as it was, also when the run ends by a fault or an exception.
  ~BoardView() override;
  BoardView(const BoardView&) = delete;
  BoardView& operator=(const BoardView&) = delete;

  void onUartTransmit(unsigned uart, const WireByte& byte) override;
  void onPinChange(const PinEvent& event) override;
  void onBoardReset(Cycle cycle) override;

  // Works the board with the keys typed since the last call; other keys go to `type`, for
  // UART0's receive line. False once the user quits.
  bool handleKeys(Simulator& simulator, const std::function<void(std::uint8_t)>& type);
  // Draws a frame when one is due: at most 30 a second, the lamps within a frame of their pin.
  void refresh(Cycle now);
  // The console UART's line as its registers set it (unset: not set up), for the serial frame's title.
  void showConsoleLine(const std::optional<UartLine>& line);
  const Stats& stats() const { return stats_; }

  // The window the view needs: the framed 80 x 24 screen, the board beside it, the status line.
  static constexpr int kMinRows = TerminalScreen::kDefaultRows + 2 + 1;
  static constexpr int kPanelCols = 24;
  static constexpr int kMinCols = TerminalScreen::kDefaultCols + 2 + 1 + kPanelCols;

 private:
  void suspend();
  using Clock = std::chrono::steady_clock;
  struct ButtonState {
    bool pressed = false;  // the pin reads low
    bool held = false;     // held down from the keyboard
    Cycle lastEdge = 0, previousEdge = 0;
    bool everMoved = false;
  };

  ::screen* terminal_ = nullptr;
  TerminalScreen serial_;
  std::string note_;
  std::string consoleTitle_;  // "UART0 115200 8N1"
  std::string notice_;  // why the last button key did nothing, in place of the keys' help
  bool lamps_[3] = {false, false, false};  // red PF1, blue PF2, green PF3
  ButtonState buttons_[2];                 // SW1 PF4, SW2 PF0
  Cycle resetAt_ = 0;
  bool everReset_ = false;
  bool resized_ = true;
  Clock::time_point lastFrame_{};
  Clock::time_point speedSince_;
  Cycle speedFrom_ = 0;
  double speed_ = 0;
  Stats stats_;
  std::map<std::pair<short, short>, short> pairs_;  // colour pairs made for the serial screen

  // Presses or holds the button the key works; false when it works none.
  bool workButton(Simulator& simulator, int key);
  void draw(Cycle now);
  bool fits() const;
  void drawTooSmall() const;
  void drawSerial();
  void drawBoard(Cycle now) const;
  void drawLamp(int row, int index) const;
  void drawButton(int row, int index, Cycle now) const;
  void drawStatus(Cycle now) const;
  void updateSpeed(Cycle now);
  short pairFor(const ScreenColour& foreground, const ScreenColour& background);
};

// The board view on the user's terminal (--raw to do without), for the command line's list of front ends.
std::unique_ptr<frontend::FrontEndKind> boardViewFrontEnd();

}  // namespace sim
