// What the board announces as it runs. Front ends (the CLI's output, the terminal screen, a
// scenario runner, a waveform writer, a pty, tests) each subscribe with one observer and keep
// whatever history they need themselves; the board keeps none. Events flow up only: an
// observer never reaches into a model, it asks the Simulator for commands.
#pragma once

#include <cstdint>
#include <string_view>

#include "sim/model_events.h"
#include "sim/processor.h"
#include "sim/virtual_clock.h"

namespace sim {

struct PinEvent {
  char port;     // 'A'..'F'
  unsigned pin;  // 0..7
  bool high;     // the level the outside world sees (and an input reads), bounce included
  Cycle cycle;
};

// A write to one of the ITM's stimulus ports that the port let through.
struct ItmWrite {
  unsigned port;        // 0..31
  std::uint32_t value;  // its low `bytes` bytes were written
  unsigned bytes;       // 1, 2 or 4, by the store's size
  Cycle cycle;
};

class BoardObserver {
 public:
  virtual ~BoardObserver() = default;
  // A byte whose stop bit has just completed on UARTn's transmit line.
  virtual void onUartTransmit(unsigned /*uart*/, const WireByte& /*byte*/) {}
  // A byte whose stop bit has just arrived on UARTn's receive line (the host typed it).
  virtual void onUartReceive(unsigned /*uart*/, std::uint8_t /*byte*/, Cycle /*cycle*/) {}
  virtual void onPinChange(const PinEvent& /*event*/) {}
  virtual void onHandler(const HandlerEvent& /*event*/) {}
  virtual void onItm(const ItmWrite& /*write*/) {}
  // The whole board was reset (processor and peripherals), at this cycle.
  virtual void onBoardReset(Cycle /*cycle*/) {}
};

}  // namespace sim
