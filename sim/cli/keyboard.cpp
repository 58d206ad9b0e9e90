#include "keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "sim/board.h"
#include "sim/exit_status.h"

namespace cli {
namespace {

constexpr char kQuitKey = 'q', kCtrlC = 0x03, kCtrlZ = 0x1a, kSw1Key = '1', kSw2Key = '2';

void press(sim::Simulator& simulator, sim::Button button) {
  try {
    simulator.pressButton(button, simulator.now(), sim::kTapHold);
  } catch (const std::out_of_range&) {
    std::fprintf(stderr, "\r\n(%s)\r\n", sim::onAbsentPort(button).c_str());
  }
}

// Raw keyboard for the interactive board; the terminal's settings come back on every exit path.
class RawTerminal {
 public:
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  // Raw mode turns Ctrl-Z into a key: stop as the terminal would, its settings given back to
  // the shell while stopped and raw again on `fg`.
  void suspend();

 private:
  termios saved_{};
  termios raw_{};
  bool active_ = false;
};

RawTerminal::RawTerminal() {
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  raw_ = saved_;
  raw_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw_.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw_.c_cc[VMIN] = 0;
  raw_.c_cc[VTIME] = 0;
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw_) == 0;
}

RawTerminal::~RawTerminal() {
  if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void RawTerminal::suspend() {
  std::fflush(stdout);
  if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  std::raise(SIGTSTP);
  if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &raw_);
}

// Keys: '1'/'2' press SW1/SW2, 'q' or Ctrl-C quit, Ctrl-Z suspends, anything else goes to
// `type`, for UART0's receive line. Returns false when the user asked to quit.
bool handleKeys(sim::Simulator& simulator, RawTerminal& terminal, const std::function<void(std::uint8_t)>& type) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0) {
    char key = 0;
    if (read(STDIN_FILENO, &key, 1) != 1) return true;
    if (key == kQuitKey || key == kCtrlC) return false;
    if (key == kCtrlZ) {
      terminal.suspend();
    } else if (key == kSw1Key) {
      press(simulator, sim::Button::SW1);
    } else if (key == kSw2Key) {
      press(simulator, sim::Button::SW2);
    } else {
      type(static_cast<std::uint8_t>(key));
    }
  }
  return true;
}

class Keyboard final : public sim::frontend::FrontEnd {
 public:
  explicit Keyboard(sim::frontend::Run& run) : run_(run) {}
  void slice() override {
    if (!handleKeys(run_.simulator(), terminal_, [this](std::uint8_t key) { run_.typeKey(key); })) {
      run_.finish(common::kExitOk);
    }
  }

 private:
  sim::frontend::Run& run_;
  RawTerminal terminal_;
};

class KeyboardKind final : public sim::frontend::FrontEndKind {
 public:
  explicit KeyboardKind(const Options& options) : options_(options) {}
  bool plan(sim::frontend::Plan& plan) override {
    plan.keyboard = !plan.fullScreen && options_.realtime && isatty(STDIN_FILENO) != 0;
    return plan.keyboard;
  }
  std::unique_ptr<sim::frontend::FrontEnd> open(sim::frontend::Run& run) override {
    return std::make_unique<Keyboard>(run);
  }

 private:
  const Options& options_;
};

}  // namespace

std::unique_ptr<sim::frontend::FrontEndKind> keyboard(const Options& options) {
  return std::make_unique<KeyboardKind>(options);
}

}  // namespace cli
