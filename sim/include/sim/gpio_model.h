// One GPIO port (APB aperture): data with address masking, direction, alternate function,
// pad control (drive, pull-up/down), digital enable, port control and the lock/commit
// protection of the port's locked pins.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "sim/peripheral.h"
#include "sim/virtual_clock.h"

namespace sim {

struct LevelChange {
  Cycle cycle;
  bool high;
};

class GpioModel final : public Peripheral {
 public:
  // `lockedPins` is the set of pins whose configuration needs a commit (pin 0 on port F).
  GpioModel(std::string name, std::uint32_t base, unsigned gateIndex, std::uint8_t lockedPins,
            const VirtualClock& clock);

  std::string name() const override { return name_; }
  std::uint32_t base() const override { return base_; }
  std::optional<ClockGate> gate() const override { return ClockGate{GateClass::Gpio, gateIndex_}; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // What the board drives onto a pin from outside: a button pressed pulls to ground
  // (false); nullopt leaves the pin floating, so its pad's pull resistor decides. A floating
  // input with no pull reads low, so an unconfigured button never reads as released.
  void setExternalDrive(unsigned pin, std::optional<bool> level);
  // The pin's level as the outside world sees it now.
  bool level(unsigned pin) const;
  // Every change of the pin's level, with its cycle stamp, from reset on.
  const std::vector<LevelChange>& history(unsigned pin) const;

 private:
  // Implementer's choice (peripheral models).
  std::string name_;
  std::uint32_t base_;
  unsigned gateIndex_;
  std::uint8_t lockedPins_;
  const VirtualClock& clock_;
  std::array<std::optional<bool>, 8> external_{};
  std::array<std::vector<LevelChange>, 8> history_{};
  std::uint32_t data_ = 0, dir_ = 0, afsel_ = 0, pur_ = 0, pdr_ = 0, den_ = 0, pctl_ = 0;
  std::uint32_t dr2r_ = 0xFF, dr4r_ = 0, dr8r_ = 0, odr_ = 0, slr_ = 0;
  std::uint32_t lock_ = 1, cr_ = 0xFF;
  void recordLevels();
};

}  // namespace sim
