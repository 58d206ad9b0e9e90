// System control at 0x400FE000: clock tree (RCC/RCC2), run-mode clock gates (RCGCx),
// peripheral-present (PPx) and peripheral-ready (PRx) registers.
#include "chip/tm4c123_registers.h"
#include "operations.h"
#include "registers.h"

namespace {

using namespace tm4c123::sysctl;

constexpr std::uint32_t kRcc = kBase + RCC;
constexpr std::uint32_t kRcc2 = kBase + RCC2;
constexpr std::uint32_t kRis = kBase + RIS;

// The configuration word uses the RCC bit positions; bit 12 is reserved and kept.
constexpr std::uint32_t kRccConfigBits = rcc::MOSCDIS | rcc::IOSCDIS | rcc::OSCSRC_MASK |
                                         rcc::XTAL_MASK | rcc::BYPASS | rcc::PWRDN |
                                         rcc::USESYSDIV | rcc::SYSDIV_MASK;

// Far longer than the PLL takes to lock; a PLL that never reports lock must not hang the caller.
constexpr std::uint32_t kPllLockPolls = 0x8000;
constexpr std::uint32_t kPllOutputHz = PLL_VCO_HZ / PLL_VCO_HALVING;

// A peripheral id 0xF000xxyy names register xx of the PP/RCGC/PR blocks and bit yy.
constexpr std::uint32_t kPeriphRegisterShift = 8;
constexpr std::uint32_t kPeriphByteMask = 0xFF;
constexpr std::uint32_t kPresentBlock = kBase + PPWD;
constexpr std::uint32_t kRunClockGateBlock = kBase + RCGCWD;
constexpr std::uint32_t kReadyBlock = kBase + PRWD;

std::uint32_t periphRegister(std::uint32_t periph) {
  return (periph >> kPeriphRegisterShift) & kPeriphByteMask;
}

std::uint32_t periphBit(std::uint32_t periph) { return 1u << (periph & kPeriphByteMask); }

std::uint32_t oscillatorHz(std::uint32_t source, std::uint32_t rcc) {
  switch (source) {
    case rcc::OSCSRC_MAIN: {
      const std::uint32_t xtal = (rcc & rcc::XTAL_MASK) >> rcc::XTAL_SHIFT;
      return xtal < rcc::XTAL_CODES ? rcc::XTAL_HZ[xtal] : 0;
    }
    case rcc::OSCSRC_PIOSC: return PIOSC_HZ;
    case rcc::OSCSRC_PIOSC_DIV4: return PIOSC_HZ / PIOSC_DIV4;
    case rcc::OSCSRC_LFIOSC: return LFIOSC_HZ;
    case rcc2::OSCSRC2_32768HZ: return HIBERNATE_OSC_HZ;
    default: return 0;
  }
}

std::uint32_t clockFromRcc(std::uint32_t rcc) {
  const std::uint32_t source = (rcc & rcc::OSCSRC_MASK) >> rcc::OSCSRC_SHIFT;
  const std::uint32_t input = (rcc & rcc::BYPASS) ? oscillatorHz(source, rcc) : kPllOutputHz;
  const std::uint32_t divisor =
      (rcc & rcc::USESYSDIV) ? ((rcc & rcc::SYSDIV_MASK) >> rcc::SYSDIV_SHIFT) + 1 : 1;
  return input / divisor;
}

std::uint32_t clockFromRcc2(std::uint32_t rcc, std::uint32_t rcc2) {
  const std::uint32_t source = (rcc2 & rcc2::OSCSRC2_MASK) >> rcc2::OSCSRC2_SHIFT;
  const std::uint32_t sysdiv = (rcc2 & rcc2::SYSDIV2_MASK) >> rcc2::SYSDIV2_SHIFT;
  const bool usesDivider = (rcc & rcc::USESYSDIV) != 0;
  if (rcc2 & rcc2::BYPASS2) {
    return oscillatorHz(source, rcc) / (usesDivider ? sysdiv + 1 : 1);
  }
  if (rcc2 & rcc2::DIV400) {
    // DIV400 divides the 400 MHz VCO by the 7-bit divisor SYSDIV2:SYSDIV2LSB.
    const std::uint32_t divisor = ((sysdiv << 1) | ((rcc2 >> rcc2::SYSDIV2LSB_SHIFT) & 1u)) + 1;
    return PLL_VCO_HZ / divisor;
  }
  return kPllOutputHz / (usesDivider ? sysdiv + 1 : 1);
}

}  // namespace

// RCC alone describes the clock afterwards (USERCC2 off). The system runs bypassed and
// undivided while the source changes, and leaves the bypass only once the PLL has locked.
void SysCtlClockSet(std::uint32_t config) {
  std::uint32_t rcc = romhw::read(kRcc);
  rcc = (rcc | rcc::BYPASS) & ~rcc::USESYSDIV;
  romhw::write(kRcc, rcc);
  romhw::clearBits(kRcc2, rcc2::USERCC2);

  const std::uint32_t wanted = (rcc & ~kRccConfigBits) | (config & kRccConfigBits);
  romhw::write(kRcc, wanted | rcc::BYPASS);
  if ((wanted & rcc::BYPASS) == 0) {
    for (std::uint32_t polls = 0; polls < kPllLockPolls; ++polls) {
      if (romhw::read(kRis) & ris::PLLLRIS) break;
    }
  }
  romhw::write(kRcc, wanted);
}

std::uint32_t SysCtlClockGet() {
  const std::uint32_t rcc = romhw::read(kRcc);
  const std::uint32_t rcc2 = romhw::read(kRcc2);
  return (rcc2 & rcc2::USERCC2) ? clockFromRcc2(rcc, rcc2) : clockFromRcc(rcc);
}

bool SysCtlPeripheralPresent(std::uint32_t periph) {
  return (romhw::read(kPresentBlock + periphRegister(periph)) & periphBit(periph)) != 0;
}

// The ready bit follows the gate after a few clocks; registers are usable only then.
void SysCtlPeripheralEnable(std::uint32_t periph) {
  const std::uint32_t offset = periphRegister(periph);
  const std::uint32_t bit = periphBit(periph);
  romhw::setBits(kRunClockGateBlock + offset, bit);
  while ((romhw::read(kReadyBlock + offset) & bit) == 0) {
  }
}
