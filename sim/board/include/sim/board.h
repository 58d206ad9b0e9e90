// The EK-TM4C123GXL as the simulator builds it: which peripheral sits at which base with which
// clock gate and interrupt, the two buttons and the RGB LED, and the UART wired to the debug
// USB. Everything that names a part of the board (the command line, scenario files, front
// ends) looks it up here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/clock_gate.h"
#include "sim/virtual_clock.h"

namespace sim {

enum class Button { SW1, SW2 };  // SW1 = PF4 (clock one), SW2 = PF0 (clock two)

struct PinRef {
  char port;     // 'A'..'F'
  unsigned pin;  // 0..7
  bool operator==(const PinRef&) const = default;
};

enum class PeripheralKind { Gpio, Uart, Timer };

struct PeripheralDescription {
  std::string_view name;  // "GPIOF", "UART0", "TIMER1"
  PeripheralKind kind;
  unsigned index;  // port number (A = 0), UART or timer number
  std::uint32_t base;
  ClockGate gate;
  unsigned interrupt = 0;       // NVIC input of a UART or timer (timer A for a timer)
  std::uint8_t lockedPins = 0;  // GPIO pins whose configuration needs the lock/commit sequence
};

struct ButtonDescription {
  Button button;
  std::string_view name;
  PinRef pin;  // pressed pulls it to ground; released, the pad's pull-up holds it high
};

struct LedDescription {
  std::string_view name;    // LED_RED, LED_BLUE, LED_GREEN
  PinRef pin;               // lit while driven high
  std::string_view colour;  // "red", "blue", "green"
};

struct BoardDescription {
  std::string_view name;
  std::span<const PeripheralDescription> peripherals;
  std::span<const ButtonDescription> buttons;
  std::span<const LedDescription> leds;
  unsigned consoleUart;  // the UART on the debug USB's virtual serial port
};

const BoardDescription& ekTm4c123gxl();

// How long a person's quick tap holds a button down: a key's tap, a scenario's press and a
// --press without a hold all take it.
inline constexpr Cycle kTapHold = kSystemClockHz * 150 / 1000;

// One 8N1 frame at 115200 baud, as a terminal on the debug USB's serial port sends: the
// console line's rate until UART0 has shown its own.
inline constexpr Cycle kConsoleFrame = (kSystemClockHz * 10 + 115200 / 2) / 115200;

// Names are matched without regard to case: "uart0", "pf1", "sw2" and "led_red" are found.
const PeripheralDescription* findPeripheral(std::string_view name);
// "PF1", "PA0" on a modelled port, or a button or LED name.
std::optional<PinRef> findPin(std::string_view name);
std::optional<Button> findButton(std::string_view name);
const ButtonDescription& describe(Button button);
// "GPIOA, GPIOF, UART0, ..." for messages that list what may be named.
std::string peripheralNames();
// "SW1 is on GPIOF, which this device variant does not have": why working a part does nothing.
std::string onAbsentPort(std::string_view part, char port);
// The same for a button.
std::string onAbsentPort(Button button);

}  // namespace sim
