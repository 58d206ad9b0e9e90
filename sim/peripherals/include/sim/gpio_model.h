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
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "chip/tm4c123_registers.h"
#include "sim/model_events.h"
#include "sim/peripheral.h"
#include "sim/virtual_clock.h"

namespace sim {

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
  bool implements(std::uint32_t offset) const override;
  bool holdsBetweenEvents(std::uint32_t) const override { return true; }
  bool hasOutsideInputs() const override { return true; }

  // What the board drives onto a pin from outside: a button pressed pulls to ground
  // (false); nullopt leaves the pin floating, so its pad's pull resistor decides. A floating
  // input with no pull reads low, so an unconfigured button never reads as released.
  // The port's own output driver wins over an outside drive.
  void setExternalDrive(unsigned pin, std::optional<bool> level);
  // The pin's level as the outside world sees it now.
  bool level(unsigned pin) const;
  // Called for every change of a pin's level (all pins start low), as it happens: a register
  // write, an outside drive, a reset.
  using LevelListener = std::function<void(unsigned pin, const LevelChange&)>;
  void onLevelChange(LevelListener listener) { listener_ = std::move(listener); }
  // The registers' power-on values; what the board drives onto the pins stays.
  void reset();
  void save(StateWriter& out) const override;
  void restore(StateReader& in) override;

 private:
  std::string name_;
  std::uint32_t base_;
  unsigned gateIndex_;
  std::uint8_t lockedPins_;
  const VirtualClock& clock_;
  LevelListener listener_;
  std::array<std::optional<bool>, kPins> external_{};
  struct Registers {
    std::uint32_t data = 0, dir = 0, afsel = 0, pur = 0, pdr = 0, den = 0, pctl = 0;
    std::uint32_t dr2r = 0xFF, dr4r = 0, dr8r = 0, odr = 0, slr = 0, amsel = 0;
    std::uint32_t lock = tm4c123::gpio::lock::LOCKED, cr = 0xFF;
  };
  Registers r_;
  // Every pin's level, one bit each: worked out again by each change that can move one, so a
  // read (a polling loop's) costs no pass over the pins.
  std::uint32_t levels_ = 0;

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
