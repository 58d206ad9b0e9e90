// System control block at 0x400FE000: clock configuration (RCC, RCC2), run-mode clock gating
// (RCGCx), peripheral-present (PPx) and peripheral-ready (PRx) registers.
//
// Offsets not listed in sysctl_reg read 0 and ignore writes. Oscillators and the PLL are ready
// at once: RIS reports the main oscillator powered up and the PLL locked as soon as they are
// switched on. The ready registers mirror the gates with no delay.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "sim/peripheral.h"

namespace sim {

namespace sysctl_reg {
constexpr std::uint32_t RIS = 0x050;
constexpr std::uint32_t RCC = 0x060;
constexpr std::uint32_t RCC2 = 0x070;
constexpr std::uint32_t PPTIMER = 0x304;
constexpr std::uint32_t PPGPIO = 0x308;
constexpr std::uint32_t PPUART = 0x318;
constexpr std::uint32_t RCGCTIMER = 0x604;
constexpr std::uint32_t RCGCGPIO = 0x608;
constexpr std::uint32_t RCGCUART = 0x618;
constexpr std::uint32_t PRTIMER = 0xA04;
constexpr std::uint32_t PRGPIO = 0xA08;
constexpr std::uint32_t PRUART = 0xA18;

// RCC fields.
constexpr std::uint32_t RCC_MOSCDIS = 1u << 0;
constexpr std::uint32_t RCC_OSCSRC_SHIFT = 4;
constexpr std::uint32_t RCC_OSCSRC_MASK = 0x3u << RCC_OSCSRC_SHIFT;
constexpr std::uint32_t RCC_XTAL_SHIFT = 6;
constexpr std::uint32_t RCC_XTAL_MASK = 0x1Fu << RCC_XTAL_SHIFT;
constexpr std::uint32_t RCC_BYPASS = 1u << 11;
constexpr std::uint32_t RCC_PWRDN = 1u << 13;
constexpr std::uint32_t RCC_USESYSDIV = 1u << 22;
constexpr std::uint32_t RCC_SYSDIV_SHIFT = 23;
constexpr std::uint32_t RCC_SYSDIV_MASK = 0xFu << RCC_SYSDIV_SHIFT;
// RCC2 fields (used instead of RCC's while USERCC2 is set).
constexpr std::uint32_t RCC2_OSCSRC2_SHIFT = 4;
constexpr std::uint32_t RCC2_OSCSRC2_MASK = 0x7u << RCC2_OSCSRC2_SHIFT;
constexpr std::uint32_t RCC2_BYPASS2 = 1u << 11;
constexpr std::uint32_t RCC2_PWRDN2 = 1u << 13;
constexpr std::uint32_t RCC2_SYSDIV2LSB = 1u << 22;
constexpr std::uint32_t RCC2_SYSDIV2_SHIFT = 23;
constexpr std::uint32_t RCC2_SYSDIV2_MASK = 0x3Fu << RCC2_SYSDIV2_SHIFT;
constexpr std::uint32_t RCC2_DIV400 = 1u << 30;
constexpr std::uint32_t RCC2_USERCC2 = 1u << 31;
// RIS bits.
constexpr std::uint32_t RIS_PLLLRIS = 1u << 6;
constexpr std::uint32_t RIS_MOSCPUPRIS = 1u << 8;

constexpr std::uint32_t RCC_RESET = 0x078E3AD1;
constexpr std::uint32_t RCC2_RESET = 0x07C06810;
}  // namespace sysctl_reg

class SysCtlModel final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x400FE000;

  // The device variant: every peripheral of the TM4C123GH6PM is present unless marked absent.
  // An absent peripheral reads 0 in its PP register and its gate bit cannot be set.
  void markAbsent(ClockGate peripheral);

  std::string name() const override { return "SYSCTL"; }
  std::uint32_t base() const override { return kBase; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  bool present(ClockGate peripheral) const;
  bool clockEnabled(ClockGate peripheral) const;
  // The system clock as RCC/RCC2 select it. The board's crystal is 16 MHz whatever XTAL says;
  // XTAL only tells the PLL what it is fed with, so a PLL selection gives the 400 MHz VCO scaled
  // by crystal/XTAL, halved unless DIV400, divided by SYSDIV + 1. Returns 0 for a stopped
  // clock (the selected oscillator disabled, an XTAL code outside the table).
  std::uint32_t systemClockHz() const;

 private:
  std::set<std::pair<GateClass, unsigned>> absent_;
  std::uint32_t rcgc_[3] = {0, 0, 0};  // indexed by GateClass
  std::uint32_t rcc_ = sysctl_reg::RCC_RESET;
  std::uint32_t rcc2_ = sysctl_reg::RCC2_RESET;

  std::uint32_t presentMask(GateClass cls) const;
  std::uint32_t rawInterruptStatus() const;
  std::uint32_t clockFromRcc() const;
  std::uint32_t clockFromRcc2() const;
  std::uint32_t oscillatorHz(std::uint32_t source) const;
  std::uint64_t pllVcoHz() const;
};

}  // namespace sim
