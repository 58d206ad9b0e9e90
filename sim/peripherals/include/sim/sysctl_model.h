// System control block at 0x400FE000: the part's identification (DID0, DID1), clock
// configuration (RCC, RCC2), run-mode clock gating (RCGCx), peripheral-present (PPx) and
// peripheral-ready (PRx) registers.
//
// Offsets this model does not list read 0 and ignore writes. Oscillators and the PLL are ready
// at once: RIS reports the main oscillator powered up and the PLL locked as soon as they are
// switched on. The ready registers mirror the gates with no delay.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <utility>

#include "chip/tm4c123_registers.h"
#include "sim/peripheral.h"

namespace sim {

class SysCtlModel final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = tm4c123::sysctl::kBase;

  // The device variant: every peripheral of the TM4C123GH6PM is present unless marked absent.
  // An absent peripheral reads 0 in its PP register and its gate bit cannot be set.
  void markAbsent(ClockGate peripheral);

  std::string name() const override { return "SYSCTL"; }
  std::uint32_t base() const override { return kBase; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes = kWholeWord) override;
  bool implements(std::uint32_t offset) const override;
  // Oscillators, the PLL and ready bits settle the moment they are asked for, or never.
  bool holdsBetweenEvents(std::uint32_t) const override { return true; }

  bool present(ClockGate peripheral) const;
  bool clockEnabled(ClockGate peripheral) const;
  // The system clock as RCC/RCC2 select it. The main oscillator runs at the board's crystal
  // whatever XTAL says; XTAL only tells the PLL what it is fed with, so a PLL selection gives the
  // 400 MHz VCO scaled by crystal/XTAL, halved unless DIV400, divided by SYSDIV + 1. Returns 0
  // for a stopped clock (the selected oscillator disabled, an XTAL code outside the table).
  std::uint32_t systemClockHz() const;
  // Gates closed and the reset clock selection; the device variant stays.
  void reset();
  void save(StateWriter& out) const override;
  void restore(StateReader& in) override;

 private:
  std::set<std::pair<GateClass, unsigned>> absent_;
  std::array<std::uint32_t, kGateClasses> rcgc_{};  // indexed by GateClass
  std::uint32_t rcc_ = tm4c123::sysctl::rcc::RESET;
  std::uint32_t rcc2_ = tm4c123::sysctl::rcc2::RESET;

  std::uint32_t presentMask(GateClass cls) const;
  std::uint32_t rawInterruptStatus() const;
  std::uint32_t clockFromRcc() const;
  std::uint32_t clockFromRcc2() const;
  std::uint32_t oscillatorHz(std::uint32_t source) const;
  std::uint64_t pllVcoHz() const;
};

}  // namespace sim
