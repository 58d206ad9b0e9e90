#include "sim/sysctl_model.h"

#include <array>

namespace sim {

namespace {

using namespace sysctl_reg;

// Instances the TM4C123GH6PM has: six 16/32-bit timers, GPIO ports A-F, eight UARTs.
constexpr std::uint32_t kTimersOnDevice = 0x3F;
constexpr std::uint32_t kGpioPortsOnDevice = 0x3F;
constexpr std::uint32_t kUartsOnDevice = 0xFF;

constexpr std::uint32_t kBoardCrystalHz = 16'000'000;  // the EK-TM4C123GXL's main oscillator
constexpr std::uint32_t kPioscHz = 16'000'000;
constexpr std::uint32_t kPioscDiv4 = 4;
constexpr std::uint32_t kLfioscHz = 30'000;     // nominal; the data sheet allows a wide range
constexpr std::uint32_t kHibernateHz = 32'768;  // RCC2 only
constexpr std::uint64_t kPllVcoHz = 400'000'000;
constexpr std::uint64_t kPllHalving = 2;  // without DIV400 the VCO is halved

// OSCSRC / OSCSRC2 codes.
constexpr std::uint32_t kOscMain = 0;
constexpr std::uint32_t kOscPiosc = 1;
constexpr std::uint32_t kOscPioscDiv4 = 2;
constexpr std::uint32_t kOscLfiosc = 3;
constexpr std::uint32_t kOscHibernate = 7;

// Crystal frequency named by each XTAL code; the PLL's divider is set up from it.
constexpr std::array<std::uint32_t, 27> kXtalHz = {
    1'000'000,  1'843'200,  2'000'000,  2'457'600,  3'579'545,  3'686'400,  4'000'000,
    4'096'000,  4'915'200,  5'000'000,  5'120'000,  6'000'000,  6'144'000,  7'372'800,
    8'000'000,  8'192'000,  10'000'000, 12'000'000, 12'288'000, 13'560'000, 14'318'180,
    16'000'000, 16'384'000, 18'000'000, 20'000'000, 24'000'000, 25'000'000};

constexpr unsigned kGateBitsPerRegister = 32;

constexpr unsigned classIndex(GateClass cls) { return static_cast<unsigned>(cls); }

struct GateBlock {
  GateClass cls;
  std::uint32_t present, runGate, ready;
};
constexpr std::array<GateBlock, 3> kGateBlocks = {{
    {GateClass::Timer, PPTIMER, RCGCTIMER, PRTIMER},
    {GateClass::Gpio, PPGPIO, RCGCGPIO, PRGPIO},
    {GateClass::Uart, PPUART, RCGCUART, PRUART},
}};

}  // namespace

void SysCtlModel::markAbsent(ClockGate peripheral) {
  absent_.insert({peripheral.cls, peripheral.index});
  rcgc_[classIndex(peripheral.cls)] &= presentMask(peripheral.cls);
}

bool SysCtlModel::present(ClockGate peripheral) const {
  return peripheral.index < kGateBitsPerRegister && ((presentMask(peripheral.cls) >> peripheral.index) & 1u) != 0;
}

bool SysCtlModel::clockEnabled(ClockGate peripheral) const {
  return peripheral.index < kGateBitsPerRegister && ((rcgc_[classIndex(peripheral.cls)] >> peripheral.index) & 1u) != 0;
}

std::uint32_t SysCtlModel::presentMask(GateClass cls) const {
  std::uint32_t mask = 0;
  switch (cls) {
    case GateClass::Timer: mask = kTimersOnDevice; break;
    case GateClass::Gpio: mask = kGpioPortsOnDevice; break;
    case GateClass::Uart: mask = kUartsOnDevice; break;
  }
  for (const auto& [absentClass, index] : absent_) {
    if (absentClass == cls && index < kGateBitsPerRegister) mask &= ~(1u << index);
  }
  return mask;
}

std::uint32_t SysCtlModel::read(std::uint32_t offset) {
  switch (offset) {
    case RCC: return rcc_;
    case RCC2: return rcc2_;
    case RIS: return rawInterruptStatus();
    default: break;
  }
  for (const GateBlock& block : kGateBlocks) {
    const std::uint32_t gates = rcgc_[classIndex(block.cls)];
    if (offset == block.present) return presentMask(block.cls);
    if (offset == block.runGate || offset == block.ready) return gates;
  }
  return 0;
}

// A gate bit of an absent peripheral does not stick, so its ready bit never comes.
void SysCtlModel::write(std::uint32_t offset, std::uint32_t value) {
  if (offset == RCC) rcc_ = value;
  if (offset == RCC2) rcc2_ = value;
  for (const GateBlock& block : kGateBlocks) {
    if (offset == block.runGate) rcgc_[classIndex(block.cls)] = value & presentMask(block.cls);
  }
}

// The oscillators and the PLL are modelled as stable the moment they are switched on.
std::uint32_t SysCtlModel::rawInterruptStatus() const {
  const bool useRcc2 = (rcc2_ & RCC2_USERCC2) != 0;
  const bool pllPowered = useRcc2 ? (rcc2_ & RCC2_PWRDN2) == 0 : (rcc_ & RCC_PWRDN) == 0;
  std::uint32_t status = 0;
  if (pllPowered) status |= RIS_PLLLRIS;
  if ((rcc_ & RCC_MOSCDIS) == 0) status |= RIS_MOSCPUPRIS;
  return status;
}

std::uint32_t SysCtlModel::systemClockHz() const {
  return (rcc2_ & RCC2_USERCC2) ? clockFromRcc2() : clockFromRcc();
}

std::uint32_t SysCtlModel::oscillatorHz(std::uint32_t source) const {
  switch (source) {
    case kOscMain: return (rcc_ & RCC_MOSCDIS) ? 0 : kBoardCrystalHz;
    case kOscPiosc: return kPioscHz;
    case kOscPioscDiv4: return kPioscHz / kPioscDiv4;
    case kOscLfiosc: return kLfioscHz;
    case kOscHibernate: return kHibernateHz;
    default: return 0;
  }
}

// The PLL multiplies its input as if it were the crystal that XTAL names.
std::uint64_t SysCtlModel::pllVcoHz() const {
  const bool useRcc2 = (rcc2_ & RCC2_USERCC2) != 0;
  const std::uint32_t source = useRcc2 ? (rcc2_ & RCC2_OSCSRC2_MASK) >> RCC2_OSCSRC2_SHIFT
                                       : (rcc_ & RCC_OSCSRC_MASK) >> RCC_OSCSRC_SHIFT;
  const bool powered = useRcc2 ? (rcc2_ & RCC2_PWRDN2) == 0 : (rcc_ & RCC_PWRDN) == 0;
  const std::uint32_t xtal = (rcc_ & RCC_XTAL_MASK) >> RCC_XTAL_SHIFT;
  if (!powered || xtal >= kXtalHz.size()) return 0;
  return kPllVcoHz * oscillatorHz(source) / kXtalHz[xtal];
}

std::uint32_t SysCtlModel::clockFromRcc() const {
  const std::uint32_t divisor = ((rcc_ & RCC_SYSDIV_MASK) >> RCC_SYSDIV_SHIFT) + 1;
  if ((rcc_ & RCC_BYPASS) == 0) {
    // With the PLL selected the divider is always in use.
    return static_cast<std::uint32_t>(pllVcoHz() / kPllHalving / divisor);
  }
  const std::uint32_t source = (rcc_ & RCC_OSCSRC_MASK) >> RCC_OSCSRC_SHIFT;
  return oscillatorHz(source) / ((rcc_ & RCC_USESYSDIV) ? divisor : 1);
}

std::uint32_t SysCtlModel::clockFromRcc2() const {
  const std::uint32_t sysdiv = (rcc2_ & RCC2_SYSDIV2_MASK) >> RCC2_SYSDIV2_SHIFT;
  if ((rcc2_ & RCC2_BYPASS2) == 0) {
    if (rcc2_ & RCC2_DIV400) {
      const std::uint32_t divisor = ((sysdiv << 1) | ((rcc2_ & RCC2_SYSDIV2LSB) ? 1u : 0u)) + 1;
      return static_cast<std::uint32_t>(pllVcoHz() / divisor);
    }
    return static_cast<std::uint32_t>(pllVcoHz() / kPllHalving / (sysdiv + 1));
  }
  const std::uint32_t source = (rcc2_ & RCC2_OSCSRC2_MASK) >> RCC2_OSCSRC2_SHIFT;
  return oscillatorHz(source) / ((rcc_ & RCC_USESYSDIV) ? sysdiv + 1 : 1);
}

}  // namespace sim
