// Interrupt controller (NVIC), the processor's PRIMASK, and the FPU's context control.
#include "chip/tm4c123_registers.h"
#include "operations.h"
#include "registers.h"

namespace {

using namespace tm4c123;

constexpr std::uint32_t kNvicEnableBase = scs::kBase + scs::ISER;  // one bit per line
constexpr std::uint32_t kLinesPerRegister = 32;
constexpr std::uint32_t kBytesPerRegister = 4;
// MemManage, BusFault and UsageFault have their own enable bits in SHCSR, SysTick in its
// control register.
constexpr std::uint32_t kShcsr = scs::kBase + scs::SHCSR;
constexpr std::uint32_t kSysTickCtrl = scs::kBase + scs::STCTRL;
constexpr std::uint32_t kFpccr = scs::kBase + scs::FPCCR;

constexpr std::uint32_t kPrimaskBit = 1;

std::uint32_t primask() {
  std::uint32_t value;
  __asm__ volatile("mrs %0, primask" : "=r"(value));
  return value;
}

}  // namespace

void IntEnable(std::uint32_t interrupt) {
  if (interrupt >= vector::FIRST_INTERRUPT) {
    const std::uint32_t line = interrupt - vector::FIRST_INTERRUPT;
    romhw::write(kNvicEnableBase + (line / kLinesPerRegister) * kBytesPerRegister,
                 1u << (line % kLinesPerRegister));
  } else if (interrupt == vector::MEM_MANAGE) {
    romhw::setBits(kShcsr, scs::shcsr::MEMFAULTENA);
  } else if (interrupt == vector::BUS_FAULT) {
    romhw::setBits(kShcsr, scs::shcsr::BUSFAULTENA);
  } else if (interrupt == vector::USAGE_FAULT) {
    romhw::setBits(kShcsr, scs::shcsr::USGFAULTENA);
  } else if (interrupt == vector::SYSTICK) {
    romhw::setBits(kSysTickCtrl, scs::stctrl::INTEN);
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

void FPULazyStackingEnable() { romhw::setBits(kFpccr, scs::fpccr::ASPEN | scs::fpccr::LSPEN); }
