// GPIO ports on the APB aperture: direction, alternate function, pad control, masked data
// reads and the port-control (PCTL) mux.
#include <array>

#include "operations.h"
#include "registers.h"

namespace {

constexpr std::uint32_t kDir = 0x400;
constexpr std::uint32_t kAfsel = 0x420;
constexpr std::uint32_t kDr2r = 0x500;
constexpr std::uint32_t kDr4r = 0x504;
constexpr std::uint32_t kDr8r = 0x508;
constexpr std::uint32_t kOdr = 0x50C;
constexpr std::uint32_t kPur = 0x510;
constexpr std::uint32_t kPdr = 0x514;
constexpr std::uint32_t kSlr = 0x518;
constexpr std::uint32_t kDen = 0x51C;
constexpr std::uint32_t kAmsel = 0x528;
constexpr std::uint32_t kPctl = 0x52C;
// Address bits 9:2 of a data access are the pin mask.
constexpr std::uint32_t kDataMaskShift = 2;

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
constexpr std::uint32_t kPctlFunctionMask = 0xF;
constexpr std::uint32_t kPctlLastShift = 28;

// Port index 0..5 is A..F on the APB aperture.
constexpr std::array<std::uint32_t, 6> kPortBases = {0x40004000, 0x40005000, 0x40006000,
                                                     0x40007000, 0x40024000, 0x40025000};

}  // namespace

void GPIODirModeSet(std::uint32_t port, std::uint8_t pins, std::uint32_t mode) {
  romhw::assignBits(port + kDir, pins, (mode & kModeOutput) != 0);
  romhw::assignBits(port + kAfsel, pins, (mode & kModeHardware) != 0);
}

void GPIOPadConfigSet(std::uint32_t port, std::uint8_t pins, std::uint32_t strength,
                      std::uint32_t type) {
  romhw::assignBits(port + kDr2r, pins, (strength & kStrength2mA) != 0);
  romhw::assignBits(port + kDr4r, pins, (strength & kStrength4mA) != 0);
  romhw::assignBits(port + kDr8r, pins, (strength & kStrength8mA) != 0);
  romhw::assignBits(port + kSlr, pins, (strength & kStrengthSlewControl) != 0);
  romhw::assignBits(port + kOdr, pins, (type & kTypeOpenDrain) != 0);
  romhw::assignBits(port + kPur, pins, (type & kTypePullUp) != 0);
  romhw::assignBits(port + kPdr, pins, (type & kTypePullDown) != 0);
  romhw::assignBits(port + kDen, pins, (type & kTypeDigital) != 0);
  romhw::assignBits(port + kAmsel, pins, (type & kTypeDigital) == 0);
}

std::int32_t GPIOPinRead(std::uint32_t port, std::uint8_t pins) {
  return static_cast<std::int32_t>(
      romhw::read(port + (static_cast<std::uint32_t>(pins) << kDataMaskShift)));
}

void GPIOPinTypeGPIOOutput(std::uint32_t port, std::uint8_t pins) {
  GPIOPadConfigSet(port, pins, kStrength2mA, kTypeStandard);
  GPIODirModeSet(port, pins, kModeOutput);
}

void GPIOPinConfigure(std::uint32_t pinConfig) {
  const std::uint32_t portIndex = (pinConfig >> kConfigPortShift) & kConfigPortMask;
  const std::uint32_t shift = (pinConfig >> kConfigShiftShift) & kConfigShiftMask;
  if (portIndex >= kPortBases.size() || shift > kPctlLastShift) return;
  const std::uint32_t pctl = kPortBases[portIndex] + kPctl;
  const std::uint32_t function = pinConfig & kPctlFunctionMask;
  romhw::write(pctl, (romhw::read(pctl) & ~(kPctlFunctionMask << shift)) | (function << shift));
}

void GPIOPinTypeUART(std::uint32_t port, std::uint8_t pins) {
  GPIOPadConfigSet(port, pins, kStrength2mA, kTypeStandard);
  GPIODirModeSet(port, pins, kModeHardware);
}
