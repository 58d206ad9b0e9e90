#include "sim/board.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "chip/tm4c123_registers.h"

namespace sim {
namespace {

namespace reg = tm4c123;

constexpr unsigned kPortA = 0, kPortF = 5;

constexpr std::array kPeripherals = {
    PeripheralDescription{"GPIOA", PeripheralKind::Gpio, kPortA, reg::gpio::PORTA_BASE, {GateClass::Gpio, kPortA}},
    // PF0 doubles as NMI, so the chip locks its configuration.
    PeripheralDescription{"GPIOF", PeripheralKind::Gpio, kPortF, reg::gpio::PORTF_BASE, {GateClass::Gpio, kPortF},
                          0, 0x01},
    PeripheralDescription{"UART0", PeripheralKind::Uart, 0, reg::uart::UART0_BASE, {GateClass::Uart, 0},
                          reg::vector::UART0},
    PeripheralDescription{"UART1", PeripheralKind::Uart, 1, reg::uart::UART1_BASE, {GateClass::Uart, 1},
                          reg::vector::UART1},
    PeripheralDescription{"UART2", PeripheralKind::Uart, 2, reg::uart::UART2_BASE, {GateClass::Uart, 2},
                          reg::vector::UART2},
    PeripheralDescription{"TIMER0", PeripheralKind::Timer, 0, reg::timer::TIMER0_BASE, {GateClass::Timer, 0},
                          reg::vector::TIMER0A},
    PeripheralDescription{"TIMER1", PeripheralKind::Timer, 1, reg::timer::TIMER1_BASE, {GateClass::Timer, 1},
                          reg::vector::TIMER1A},
};

constexpr std::array kButtons = {
    ButtonDescription{Button::SW1, "SW1", {'F', 4}},
    ButtonDescription{Button::SW2, "SW2", {'F', 0}},
};

constexpr std::array kLeds = {
    LedDescription{"LED_RED", {'F', 1}, "red"},
    LedDescription{"LED_BLUE", {'F', 2}, "blue"},
    LedDescription{"LED_GREEN", {'F', 3}, "green"},
};

constexpr BoardDescription kBoard{"EK-TM4C123GXL", kPeripherals, kButtons, kLeds, 0};

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool portModelled(char port) {
  return std::any_of(kPeripherals.begin(), kPeripherals.end(), [port](const PeripheralDescription& p) {
    return p.kind == PeripheralKind::Gpio && static_cast<char>('A' + p.index) == port;
  });
}

std::optional<PinRef> parsePortPin(std::string_view name) {
  constexpr unsigned kPinsPerPort = reg::gpio::PINS;
  if (name.size() != 3 || std::toupper(static_cast<unsigned char>(name[0])) != 'P') return std::nullopt;
  const char port = static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])));
  const unsigned pin = static_cast<unsigned>(name[2] - '0');
  if (!portModelled(port) || name[2] < '0' || pin >= kPinsPerPort) return std::nullopt;
  return PinRef{port, pin};
}

}  // namespace

const BoardDescription& ekTm4c123gxl() { return kBoard; }

const PeripheralDescription* findPeripheral(std::string_view name) {
  const auto it = std::find_if(kPeripherals.begin(), kPeripherals.end(),
                               [name](const PeripheralDescription& p) { return sameName(p.name, name); });
  return it == kPeripherals.end() ? nullptr : &*it;
}

std::optional<Button> findButton(std::string_view name) {
  for (const ButtonDescription& button : kButtons) {
    if (sameName(button.name, name)) return button.button;
  }
  return std::nullopt;
}

std::optional<PinRef> findPin(std::string_view name) {
  if (const auto button = findButton(name)) return describe(*button).pin;
  for (const LedDescription& led : kLeds) {
    if (sameName(led.name, name)) return led.pin;
  }
  return parsePortPin(name);
}

const ButtonDescription& describe(Button button) {
  return *std::find_if(kButtons.begin(), kButtons.end(),
                       [button](const ButtonDescription& b) { return b.button == button; });
}

std::string onAbsentPort(std::string_view part, char port) {
  return std::string(part) + " is on GPIO" + port + ", which this device variant does not have";
}

std::string onAbsentPort(Button button) {
  const ButtonDescription& described = describe(button);
  return onAbsentPort(described.name, described.pin.port);
}

std::string peripheralNames() {
  std::string names;
  for (const PeripheralDescription& p : kPeripherals) {
    if (!names.empty()) names += ", ";
    names += p.name;
  }
  return names;
}

}  // namespace sim
