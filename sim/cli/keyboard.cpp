#include "keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "sim/board.h"

namespace cli {
namespace {

constexpr char kQuitKey = 'q', kCtrlC = 0x03, kSw1Key = '1', kSw2Key = '2';

void press(sim::Simulator& simulator, sim::Button button) {
  try {
    simulator.pressButton(button, simulator.now(), sim::kTapHold);
  } catch (const std::out_of_range&) {
    std::fprintf(stderr, "\r\n(%s)\r\n", sim::onAbsentPort(button).c_str());
  }
}

}  // namespace

RawTerminal::RawTerminal() {
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

RawTerminal::~RawTerminal() {
  if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

bool handleKeys(sim::Simulator& simulator, const std::function<void(std::uint8_t)>& type) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0) {
    char key = 0;
    if (read(STDIN_FILENO, &key, 1) != 1) return true;
    if (key == kQuitKey || key == kCtrlC) return false;
    if (key == kSw1Key) {
      press(simulator, sim::Button::SW1);
    } else if (key == kSw2Key) {
      press(simulator, sim::Button::SW2);
    } else {
      type(static_cast<std::uint8_t>(key));
    }
  }
  return true;
}

}  // namespace cli
