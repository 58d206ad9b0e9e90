// One 16/32-bit general-purpose timer in 32-bit (concatenated) mode: configuration, mode,
// control, load, value, and the time-out raw/masked status with its mask and clear.
#pragma once

#include <optional>

#include "sim/peripheral.h"
#include "sim/virtual_clock.h"

namespace sim {

class TimerModel final : public Peripheral {
 public:
  TimerModel(std::string name, std::uint32_t base, unsigned gateIndex, unsigned interruptNumber,
             VirtualClock& clock, InterruptSink& interrupts);

  std::string name() const override { return name_; }
  std::uint32_t base() const override { return base_; }
  std::optional<ClockGate> gate() const override { return ClockGate{GateClass::Timer, gateIndex_}; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // Time-outs since reset, whether or not their interrupt was taken.
  std::uint64_t timeouts() const { return timeouts_; }

 private:
  // Implementer's choice (peripheral models).
  std::string name_;
  std::uint32_t base_;
  unsigned gateIndex_;
  unsigned interruptNumber_;
  VirtualClock& clock_;
  InterruptSink& interrupts_;
  std::uint64_t timeouts_ = 0;
};

}  // namespace sim
