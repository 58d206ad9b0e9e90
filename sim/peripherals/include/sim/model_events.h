// What the models announce as they run: a byte on a UART's transmit line, a change of a pin's
// level. Observers of the board hear them without the models' own headers.
#pragma once

#include <cstdint>

#include "sim/virtual_clock.h"

namespace sim {

struct WireByte {
  std::uint8_t value;
  Cycle startCycle;  // start bit leaves the pin
  Cycle endCycle;    // stop bit complete
};

struct LevelChange {
  Cycle cycle;
  bool high;
};

}  // namespace sim
