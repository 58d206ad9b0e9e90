#include "sim/sysctl_model.h"

#include <algorithm>
#include <array>

#include "chip/ek_tm4c123gxl.h"

namespace sim {

namespace {

using namespace tm4c123::sysctl;

// Instances the TM4C123GH6PM has: six 16/32-bit timers, GPIO ports A-F, eight UARTs.
constexpr std::uint32_t kTimersOnDevice = 0x3F;
constexpr std::uint32_t kGpioPortsOnDevice = 0x3F;
constexpr std::uint32_t kUartsOnDevice = 0xFF;

constexpr std::uint32_t kBoardCrystalHz = ek_tm4c123gxl::MAIN_OSCILLATOR_HZ;
constexpr std::uint64_t kPllVcoHz = PLL_VCO_HZ;
constexpr std::uint64_t kPllHalving = PLL_VCO_HALVING;

constexpr unsigned kGateBitsPerRegister = 32;

constexpr unsigned classIndex(GateClass cls) { return static_cast<unsigned>(cls); }

struct GateBlock {
  GateClass cls;
  std::uint32_t present, runGate, ready;
};
constexpr std::array<GateBlock, kGateClasses> kGateBlocks = {{
    {GateClass::Timer, PPTIMER, RCGCTIMER, PRTIMER},
    {GateClass::Gpio, PPGPIO, RCGCGPIO, PRGPIO},
    {GateClass::Uart, PPUART, RCGCUART, PRUART},
}};
constexpr bool everyClassInItsPlace() {
  for (std::size_t i = 0; i < kGateBlocks.size(); ++i) {
    if (classIndex(kGateBlocks[i].cls) != i) return false;
  }
  return true;
}
static_assert(everyClassInItsPlace(), "one block per GateClass, in the enum's order");

}  // namespace

void SysCtlModel::markAbsent(ClockGate peripheral) {
  absent_.insert({peripheral.cls, peripheral.index});
  rcgc_[classIndex(peripheral.cls)] &= presentMask(peripheral.cls);
}

void SysCtlModel::reset() {
  rcgc_.fill(0);
  rcc_ = rcc::RESET;
  rcc2_ = rcc2::RESET;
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

bool SysCtlModel::implements(std::uint32_t offset) const {
  if (offset == DID0 || offset == DID1 || offset == RCC || offset == RCC2 || offset == RIS) return true;
  return std::any_of(kGateBlocks.begin(), kGateBlocks.end(), [offset](const GateBlock& block) {
    return offset == block.present || offset == block.runGate || offset == block.ready;
  });
}

std::uint32_t SysCtlModel::read(std::uint32_t offset) {
  switch (offset) {
    case DID0: return DID0_TM4C123GH6PM;
    case DID1: return DID1_TM4C123GH6PM;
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
// Every register here is a whole word: a narrow store writes its lanes and zeroes the rest.
void SysCtlModel::write(std::uint32_t offset, std::uint32_t value, ByteEnables /*lanes*/) {
  if (offset == RCC) rcc_ = value;
  if (offset == RCC2) rcc2_ = value;
  for (const GateBlock& block : kGateBlocks) {
    if (offset == block.runGate) rcgc_[classIndex(block.cls)] = value & presentMask(block.cls);
  }
}

// The oscillators and the PLL are modelled as stable the moment they are switched on.
std::uint32_t SysCtlModel::rawInterruptStatus() const {
  const bool useRcc2 = (rcc2_ & rcc2::USERCC2) != 0;
  const bool pllPowered = useRcc2 ? (rcc2_ & rcc2::PWRDN2) == 0 : (rcc_ & rcc::PWRDN) == 0;
  std::uint32_t status = 0;
  if (pllPowered) status |= ris::PLLLRIS;
  if ((rcc_ & rcc::MOSCDIS) == 0) status |= ris::MOSCPUPRIS;
  return status;
}

std::uint32_t SysCtlModel::systemClockHz() const {
  return (rcc2_ & rcc2::USERCC2) ? clockFromRcc2() : clockFromRcc();
}

std::uint32_t SysCtlModel::oscillatorHz(std::uint32_t source) const {
  switch (source) {
    case rcc::OSCSRC_MAIN: return (rcc_ & rcc::MOSCDIS) ? 0 : kBoardCrystalHz;
    case rcc::OSCSRC_PIOSC: return PIOSC_HZ;
    case rcc::OSCSRC_PIOSC_DIV4: return PIOSC_HZ / PIOSC_DIV4;
    case rcc::OSCSRC_LFIOSC: return LFIOSC_HZ;
    case rcc2::OSCSRC2_32768HZ: return HIBERNATE_OSC_HZ;
    default: return 0;
  }
}

// The PLL multiplies its input as if it were the crystal that XTAL names.
std::uint64_t SysCtlModel::pllVcoHz() const {
  const bool useRcc2 = (rcc2_ & rcc2::USERCC2) != 0;
  const std::uint32_t source = useRcc2 ? (rcc2_ & rcc2::OSCSRC2_MASK) >> rcc2::OSCSRC2_SHIFT
                                       : (rcc_ & rcc::OSCSRC_MASK) >> rcc::OSCSRC_SHIFT;
  const bool powered = useRcc2 ? (rcc2_ & rcc2::PWRDN2) == 0 : (rcc_ & rcc::PWRDN) == 0;
  const std::uint32_t xtal = (rcc_ & rcc::XTAL_MASK) >> rcc::XTAL_SHIFT;
  if (!powered || xtal >= rcc::XTAL_CODES) return 0;
  return kPllVcoHz * oscillatorHz(source) / rcc::XTAL_HZ[xtal];
}

std::uint32_t SysCtlModel::clockFromRcc() const {
  const std::uint32_t divisor = ((rcc_ & rcc::SYSDIV_MASK) >> rcc::SYSDIV_SHIFT) + 1;
  if ((rcc_ & rcc::BYPASS) == 0) {
    // With the PLL selected the divider is always in use.
    return static_cast<std::uint32_t>(pllVcoHz() / kPllHalving / divisor);
  }
  const std::uint32_t source = (rcc_ & rcc::OSCSRC_MASK) >> rcc::OSCSRC_SHIFT;
  return oscillatorHz(source) / ((rcc_ & rcc::USESYSDIV) ? divisor : 1);
}

std::uint32_t SysCtlModel::clockFromRcc2() const {
  const std::uint32_t sysdiv = (rcc2_ & rcc2::SYSDIV2_MASK) >> rcc2::SYSDIV2_SHIFT;
  if ((rcc2_ & rcc2::BYPASS2) == 0) {
    if (rcc2_ & rcc2::DIV400) {
      const std::uint32_t divisor = ((sysdiv << 1) | ((rcc2_ & rcc2::SYSDIV2LSB) ? 1u : 0u)) + 1;
      return static_cast<std::uint32_t>(pllVcoHz() / divisor);
    }
    return static_cast<std::uint32_t>(pllVcoHz() / kPllHalving / (sysdiv + 1));
  }
  const std::uint32_t source = (rcc2_ & rcc2::OSCSRC2_MASK) >> rcc2::OSCSRC2_SHIFT;
  return oscillatorHz(source) / ((rcc_ & rcc::USESYSDIV) ? sysdiv + 1 : 1);
}

void SysCtlModel::save(StateWriter& out) const {
  out.put(rcgc_);
  out.put(rcc_);
  out.put(rcc2_);
}

void SysCtlModel::restore(StateReader& in) {
  in.get(rcgc_);
  in.get(rcc_);
  in.get(rcc2_);
}

}  // namespace sim
