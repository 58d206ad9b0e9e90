// System control at 0x400FE000: clock tree (RCC/RCC2), run-mode clock gates (RCGCx),
// peripheral-present (PPx) and peripheral-ready (PRx) registers.
#include <array>

#include "operations.h"
#include "registers.h"

namespace {

constexpr std::uint32_t kSysCtlBase = 0x400FE000;
constexpr std::uint32_t kRcc = kSysCtlBase + 0x060;
constexpr std::uint32_t kRcc2 = kSysCtlBase + 0x070;
constexpr std::uint32_t kRis = kSysCtlBase + 0x050;

constexpr std::uint32_t kRccMoscDis = 1u << 0;
constexpr std::uint32_t kRccIoscDis = 1u << 1;
constexpr std::uint32_t kRccOscSrcShift = 4;
constexpr std::uint32_t kRccOscSrcMask = 0x3u << kRccOscSrcShift;
constexpr std::uint32_t kRccXtalShift = 6;
constexpr std::uint32_t kRccXtalMask = 0x1Fu << kRccXtalShift;
constexpr std::uint32_t kRccBypass = 1u << 11;
constexpr std::uint32_t kRccPwrDn = 1u << 13;
constexpr std::uint32_t kRccUseSysDiv = 1u << 22;
constexpr std::uint32_t kRccSysDivShift = 23;
constexpr std::uint32_t kRccSysDivMask = 0xFu << kRccSysDivShift;
// The configuration word uses the RCC bit positions; bit 12 is reserved and kept.
constexpr std::uint32_t kRccConfigBits = kRccMoscDis | kRccIoscDis | kRccOscSrcMask | kRccXtalMask |
                                         kRccBypass | kRccPwrDn | kRccUseSysDiv | kRccSysDivMask;

constexpr std::uint32_t kRcc2OscSrcShift = 4;
constexpr std::uint32_t kRcc2OscSrcMask = 0x7u << kRcc2OscSrcShift;
constexpr std::uint32_t kRcc2Bypass = 1u << 11;
constexpr std::uint32_t kRcc2SysDivLsbShift = 22;
constexpr std::uint32_t kRcc2SysDivShift = 23;
constexpr std::uint32_t kRcc2SysDivMask = 0x3Fu << kRcc2SysDivShift;
constexpr std::uint32_t kRcc2Div400 = 1u << 30;
constexpr std::uint32_t kRcc2UseRcc2 = 1u << 31;

constexpr std::uint32_t kRisPllLock = 1u << 6;
// Far longer than the PLL takes to lock; a PLL that never reports lock must not hang the caller.
constexpr std::uint32_t kPllLockPolls = 0x8000;

// Oscillator sources (RCC OSCSRC, RCC2 OSCSRC2).
constexpr std::uint32_t kOscMain = 0;
constexpr std::uint32_t kOscPiosc = 1;
constexpr std::uint32_t kOscPioscDiv4 = 2;
constexpr std::uint32_t kOscLfiosc = 3;
constexpr std::uint32_t kOscRtc32k = 7;  // RCC2 only: the hibernation module's 32.768 kHz

constexpr std::uint32_t kPioscHz = 16'000'000;
constexpr std::uint32_t kPioscDiv4Hz = kPioscHz / 4;
constexpr std::uint32_t kLfioscHz = 30'000;  // nominal; the data sheet allows a wide range
constexpr std::uint32_t kRtc32kHz = 32'768;
constexpr std::uint32_t kPllVcoHz = 400'000'000;
constexpr std::uint32_t kPllOutputHz = kPllVcoHz / 2;  // without DIV400 the VCO is halved

// Crystal frequency for each RCC XTAL code.
constexpr std::array<std::uint32_t, 27> kCrystalHz = {
    1'000'000,  1'843'200,  2'000'000,  2'457'600,  3'579'545,  3'686'400,  4'000'000,
    4'096'000,  4'915'200,  5'000'000,  5'120'000,  6'000'000,  6'144'000,  7'372'800,
    8'000'000,  8'192'000,  10'000'000, 12'000'000, 12'288'000, 13'560'000, 14'318'180,
    16'000'000, 16'384'000, 18'000'000, 20'000'000, 24'000'000, 25'000'000};

// A peripheral id 0xF000xxyy names register xx of the PP/RCGC/PR blocks and bit yy.
constexpr std::uint32_t kPeriphRegisterShift = 8;
constexpr std::uint32_t kPeriphByteMask = 0xFF;
constexpr std::uint32_t kPresentBlock = kSysCtlBase + 0x300;
constexpr std::uint32_t kRunClockGateBlock = kSysCtlBase + 0x600;
constexpr std::uint32_t kReadyBlock = kSysCtlBase + 0xA00;

std::uint32_t periphRegister(std::uint32_t periph) {
  return (periph >> kPeriphRegisterShift) & kPeriphByteMask;
}

std::uint32_t periphBit(std::uint32_t periph) { return 1u << (periph & kPeriphByteMask); }

std::uint32_t oscillatorHz(std::uint32_t source, std::uint32_t rcc) {
  switch (source) {
    case kOscMain: {
      const std::uint32_t xtal = (rcc & kRccXtalMask) >> kRccXtalShift;
      return xtal < kCrystalHz.size() ? kCrystalHz[xtal] : 0;
    }
    case kOscPiosc: return kPioscHz;
    case kOscPioscDiv4: return kPioscDiv4Hz;
    case kOscLfiosc: return kLfioscHz;
    case kOscRtc32k: return kRtc32kHz;
    default: return 0;
  }
}

std::uint32_t clockFromRcc(std::uint32_t rcc) {
  const std::uint32_t source = (rcc & kRccOscSrcMask) >> kRccOscSrcShift;
  const std::uint32_t input = (rcc & kRccBypass) ? oscillatorHz(source, rcc) : kPllOutputHz;
  const std::uint32_t divisor =
      (rcc & kRccUseSysDiv) ? ((rcc & kRccSysDivMask) >> kRccSysDivShift) + 1 : 1;
  return input / divisor;
}

std::uint32_t clockFromRcc2(std::uint32_t rcc, std::uint32_t rcc2) {
  const std::uint32_t source = (rcc2 & kRcc2OscSrcMask) >> kRcc2OscSrcShift;
  const std::uint32_t sysdiv = (rcc2 & kRcc2SysDivMask) >> kRcc2SysDivShift;
  const bool usesDivider = (rcc & kRccUseSysDiv) != 0;
  if (rcc2 & kRcc2Bypass) {
    return oscillatorHz(source, rcc) / (usesDivider ? sysdiv + 1 : 1);
  }
  if (rcc2 & kRcc2Div400) {
    // DIV400 divides the 400 MHz VCO by the 7-bit divisor SYSDIV2:SYSDIV2LSB.
    const std::uint32_t divisor = ((sysdiv << 1) | ((rcc2 >> kRcc2SysDivLsbShift) & 1u)) + 1;
    return kPllVcoHz / divisor;
  }
  return kPllOutputHz / (usesDivider ? sysdiv + 1 : 1);
}

}  // namespace

// RCC alone describes the clock afterwards (USERCC2 off). The system runs bypassed and
// undivided while the source changes, and leaves the bypass only once the PLL has locked.
void SysCtlClockSet(std::uint32_t config) {
  std::uint32_t rcc = romhw::read(kRcc);
  rcc = (rcc | kRccBypass) & ~kRccUseSysDiv;
  romhw::write(kRcc, rcc);
  romhw::clearBits(kRcc2, kRcc2UseRcc2);

  const std::uint32_t wanted = (rcc & ~kRccConfigBits) | (config & kRccConfigBits);
  romhw::write(kRcc, wanted | kRccBypass);
  if ((wanted & kRccBypass) == 0) {
    for (std::uint32_t polls = 0; polls < kPllLockPolls; ++polls) {
      if (romhw::read(kRis) & kRisPllLock) break;
    }
  }
  romhw::write(kRcc, wanted);
}

std::uint32_t SysCtlClockGet() {
  const std::uint32_t rcc = romhw::read(kRcc);
  const std::uint32_t rcc2 = romhw::read(kRcc2);
  return (rcc2 & kRcc2UseRcc2) ? clockFromRcc2(rcc, rcc2) : clockFromRcc(rcc);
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
