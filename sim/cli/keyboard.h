// The interactive board: the user's keyboard presses the buttons and types into UART0.
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>

#include "sim/simulator.h"

namespace cli {

// Raw keyboard for the interactive board; the terminal's settings come back on every exit path.
class RawTerminal {
 public:
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// Keys: '1'/'2' press SW1/SW2, 'q' or Ctrl-C quit, anything else goes to `type`, for UART0's
// receive line. Returns false when the user asked to quit.
bool handleKeys(sim::Simulator& simulator, const std::function<void(std::uint8_t)>& type);

}  // namespace cli
