// GPIO ports on the APB aperture: direction, alternate function, pad control, masked data
// reads and the port-control (PCTL) mux.
#include <array>

#include "chip/tm4c123_registers.h"
#include "operations.h"
#include "registers.h"

namespace {

using namespace tm4c123::gpio;

// Direction modes: bit 0 drives the pins, bit 1 hands them to a peripheral.
constexpr std::uint32_t kModeOutput = 0x1;
constexpr std::uint32_t kModeHardware = 0x2;

// Drive strength: one bit per drive register, plus slew-rate control for 8 mA.
constexpr std::uint32_t kStrength2mA = 0x1;
constexpr std::uint32_t kStrength4mA = 0x2;
constexpr std::uint32_t kStrength8mA = 0x4;
constexpr std::uint32_t kStrengthSlewControl = 0x8;

// Pad type: open drain, pull-up, pull-down, digital enable; no digital bit means analog.
constexpr std::uint32_t kTypeOpenDrain = 0x1;
constexpr std::uint32_t kTypePullUp = 0x2;
constexpr std::uint32_t kTypePullDown = 0x4;
constexpr std::uint32_t kTypeDigital = 0x8;
constexpr std::uint32_t kTypeStandard = kTypeDigital;

// Pin configuration word: port index in bits 23:16, PCTL bit position in 15:8, function in 3:0.
constexpr std::uint32_t kConfigPortShift = 16;
constexpr std::uint32_t kConfigPortMask = 0xFF;
constexpr std::uint32_t kConfigShiftShift = 8;
constexpr std::uint32_t kConfigShiftMask = 0xFF;
constexpr std::uint32_t kPctlLastShift = (PINS - 1) * pctl::PMC_BITS;  // the last pin's field

// Port index 0..5 is A..F on the APB aperture.
constexpr std::array<std::uint32_t, 6> kPortBases = {PORTA_BASE, PORTB_BASE, PORTC_BASE,
                                                     PORTD_BASE, PORTE_BASE, PORTF_BASE};

}  // namespace

void GPIODirModeSet(std::uint32_t port, std::uint8_t pins, std::uint32_t mode) {
  romhw::assignBits(port + DIR, pins, (mode & kModeOutput) != 0);
  romhw::assignBits(port + AFSEL, pins, (mode & kModeHardware) != 0);
}

void GPIOPadConfigSet(std::uint32_t port, std::uint8_t pins, std::uint32_t strength,
                      std::uint32_t type) {
  romhw::assignBits(port + DR2R, pins, (strength & kStrength2mA) != 0);
  romhw::assignBits(port + DR4R, pins, (strength & kStrength4mA) != 0);
  romhw::assignBits(port + DR8R, pins, (strength & kStrength8mA) != 0);
  romhw::assignBits(port + SLR, pins, (strength & kStrengthSlewControl) != 0);
  romhw::assignBits(port + ODR, pins, (type & kTypeOpenDrain) != 0);
  romhw::assignBits(port + PUR, pins, (type & kTypePullUp) != 0);
  romhw::assignBits(port + PDR, pins, (type & kTypePullDown) != 0);
  romhw::assignBits(port + DEN, pins, (type & kTypeDigital) != 0);
  romhw::assignBits(port + AMSEL, pins, (type & kTypeDigital) == 0);
}

std::int32_t GPIOPinRead(std::uint32_t port, std::uint8_t pins) {
  return static_cast<std::int32_t>(
      romhw::read(port + (static_cast<std::uint32_t>(pins) << DATA_MASK_SHIFT)));
}

void GPIOPinTypeGPIOOutput(std::uint32_t port, std::uint8_t pins) {
  GPIOPadConfigSet(port, pins, kStrength2mA, kTypeStandard);
  GPIODirModeSet(port, pins, kModeOutput);
}

void GPIOPinConfigure(std::uint32_t pinConfig) {
  const std::uint32_t portIndex = (pinConfig >> kConfigPortShift) & kConfigPortMask;
  const std::uint32_t shift = (pinConfig >> kConfigShiftShift) & kConfigShiftMask;
  if (portIndex >= kPortBases.size() || shift > kPctlLastShift) return;
  const std::uint32_t control = kPortBases[portIndex] + PCTL;
  const std::uint32_t function = pinConfig & pctl::PMC_MASK;
  romhw::write(control,
               (romhw::read(control) & ~(pctl::PMC_MASK << shift)) | (function << shift));
}

void GPIOPinTypeUART(std::uint32_t port, std::uint8_t pins) {
  GPIOPadConfigSet(port, pins, kStrength2mA, kTypeStandard);
  GPIODirModeSet(port, pins, kModeHardware);
}
