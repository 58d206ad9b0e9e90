// System control block at 0x400FE000: clock configuration (RCC, RCC2), run-mode clock gating
// (RCGCx), peripheral-present (PPx) and peripheral-ready (PRx) registers.
#pragma once

#include <set>

#include "sim/peripheral.h"

namespace sim {

class SysCtlModel final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x400FE000;

  // The device variant: every peripheral of the TM4C123GH6PM is present unless marked absent.
  void markAbsent(ClockGate peripheral);

  std::string name() const override { return "SYSCTL"; }
  std::uint32_t base() const override { return kBase; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  bool present(ClockGate peripheral) const;
  bool clockEnabled(ClockGate peripheral) const;
  // The system clock as RCC/RCC2 select it (16 MHz crystal, PIOSC 16 MHz, no PLL model).
  std::uint32_t systemClockHz() const;

 private:
  std::set<std::pair<GateClass, unsigned>> absent_;
  std::uint32_t rcgc_[3] = {0, 0, 0};  // indexed by GateClass
  std::uint32_t rcc_ = 0x078E3AD1;     // reset value
  std::uint32_t rcc2_ = 0x07C06810;    // reset value
};

}  // namespace sim
