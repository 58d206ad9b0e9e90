// One GPIO port (APB aperture): data with address masking, direction, alternate function,
// pad control (drive, pull-up/down), digital enable, port control and the lock/commit
// protection of the port's locked pins.
//
// Offsets this model does not list read 0 and ignore writes; the port's interrupt, ADC-trigger
// and DMA-trigger registers are among them. A pin given to its alternate function is driven by
// that peripheral, which is not wired to the pad here: such a pin shows what the board or its
// pull drives onto it.
#pragma once

#include <array>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/tm4c123_registers.h"
#include "sim/peripheral.h"
#include "sim/virtual_clock.h"

namespace sim {

struct LevelChange {
  Cycle cycle;
  bool high;
};

class GpioModel final : public Peripheral {
 public:
  static constexpr unsigned kPins = tm4c123::gpio::PINS;

  // `lockedPins` is the set of pins whose configuration needs a commit (pin 0 on port F).
  GpioModel(std::string name, std::uint32_t base, unsigned gateIndex, std::uint8_t lockedPins,
            const VirtualClock& clock);

  std::string name() const override { return name_; }
  std::uint32_t base() const override { return base_; }
  std::optional<ClockGate> gate() const override { return ClockGate{GateClass::Gpio, gateIndex_}; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes = kWholeWord) override;

  // What the board drives onto a pin from outside: a button pressed pulls to ground
  // (false); nullopt leaves the pin floating, so its pad's pull resistor decides. A floating
  // input with no pull reads low, so an unconfigured button never reads as released.
  // The port's own output driver wins over an outside drive.
  void setExternalDrive(unsigned pin, std::optional<bool> level);
  // The pin's level as the outside world sees it now.
  bool level(unsigned pin) const;
  // Every change of the pin's level, with its cycle stamp, from reset on (all pins start low).
  const std::vector<LevelChange>& history(unsigned pin) const;

 private:
  std::string name_;
  std::uint32_t base_;
  unsigned gateIndex_;
  std::uint8_t lockedPins_;
  const VirtualClock& clock_;
  std::array<std::optional<bool>, kPins> external_{};
  std::array<std::vector<LevelChange>, kPins> history_{};
  std::uint32_t data_ = 0, dir_ = 0, afsel_ = 0, pur_ = 0, pdr_ = 0, den_ = 0, pctl_ = 0;
  std::uint32_t dr2r_ = 0xFF, dr4r_ = 0, dr8r_ = 0, odr_ = 0, slr_ = 0, amsel_ = 0;
  std::uint32_t lock_ = tm4c123::gpio::lock::LOCKED, cr_ = 0xFF;
  std::uint32_t levels_ = 0;  // last recorded level of every pin, one bit each

  void recordLevels();
  std::uint32_t computeLevels() const;
  std::uint32_t drivenPins() const;
  std::uint32_t readData(std::uint32_t mask) const;
  bool writeRegister(std::uint32_t offset, std::uint32_t value);
  void writeCommitted(std::uint32_t& reg, std::uint32_t value) const;
  void writeCommitProtected(std::uint32_t offset, std::uint32_t value);
  std::uint32_t readRegister(std::uint32_t offset) const;
  static void writeExclusive(std::uint32_t value, std::uint32_t& chosen,
                             std::initializer_list<std::uint32_t*> others);
};

}  // namespace sim
