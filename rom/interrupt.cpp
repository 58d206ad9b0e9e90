// Interrupt controller (NVIC), the processor's PRIMASK, and the FPU's context control.
#include "operations.h"
#include "registers.h"

namespace {

constexpr std::uint32_t kNvicEnableBase = 0xE000E100;  // ISER0..ISER4, one bit per line
constexpr std::uint32_t kFirstDeviceInterrupt = 16;    // vector number of IRQ line 0
constexpr std::uint32_t kLinesPerRegister = 32;
constexpr std::uint32_t kBytesPerRegister = 4;

// System handlers with their own enable bits in SHCSR (0xE000ED24).
constexpr std::uint32_t kShcsr = 0xE000ED24;
constexpr std::uint32_t kMemManageVector = 4;
constexpr std::uint32_t kBusFaultVector = 5;
constexpr std::uint32_t kUsageFaultVector = 6;
constexpr std::uint32_t kShcsrMemFaultEna = 1u << 16;
constexpr std::uint32_t kShcsrBusFaultEna = 1u << 17;
constexpr std::uint32_t kShcsrUsgFaultEna = 1u << 18;
// SysTick's interrupt is enabled in its own control register.
constexpr std::uint32_t kSysTickVector = 15;
constexpr std::uint32_t kSysTickCtrl = 0xE000E010;
constexpr std::uint32_t kSysTickIntEnable = 1u << 1;

constexpr std::uint32_t kFpccr = 0xE000EF34;
constexpr std::uint32_t kFpccrAspen = 1u << 31;  // set CONTROL.FPCA on FP use
constexpr std::uint32_t kFpccrLspen = 1u << 30;  // reserve the frame, stack the registers lazily

constexpr std::uint32_t kPrimaskBit = 1;

std::uint32_t primask() {
  std::uint32_t value;
  __asm__ volatile("mrs %0, primask" : "=r"(value));
  return value;
}

}  // namespace

void IntEnable(std::uint32_t interrupt) {
  if (interrupt >= kFirstDeviceInterrupt) {
    const std::uint32_t line = interrupt - kFirstDeviceInterrupt;
    romhw::write(kNvicEnableBase + (line / kLinesPerRegister) * kBytesPerRegister,
                 1u << (line % kLinesPerRegister));
  } else if (interrupt == kMemManageVector) {
    romhw::setBits(kShcsr, kShcsrMemFaultEna);
  } else if (interrupt == kBusFaultVector) {
    romhw::setBits(kShcsr, kShcsrBusFaultEna);
  } else if (interrupt == kUsageFaultVector) {
    romhw::setBits(kShcsr, kShcsrUsgFaultEna);
  } else if (interrupt == kSysTickVector) {
    romhw::setBits(kSysTickCtrl, kSysTickIntEnable);
  }
}

// Both report whether interrupts were masked before the call.
bool IntMasterEnable() {
  const std::uint32_t previous = primask();
  __asm__ volatile("cpsie i" ::: "memory");
  return (previous & kPrimaskBit) != 0;
}

bool IntMasterDisable() {
  const std::uint32_t previous = primask();
  __asm__ volatile("cpsid i" ::: "memory");
  return (previous & kPrimaskBit) != 0;
}

void FPULazyStackingEnable() { romhw::setBits(kFpccr, kFpccrAspen | kFpccrLspen); }
