// General-purpose timers (16/32-bit blocks): configuration, load, interrupt mask and clear.
#include "chip/tm4c123_registers.h"
#include "operations.h"
#include "registers.h"

namespace {

using namespace tm4c123::timer;

// Timer selector: TIMER_A, TIMER_B or both.
constexpr std::uint32_t kTimerA = 0x00FF;
constexpr std::uint32_t kTimerB = 0xFF00;

// Configuration word: CFG in bits 31:24, TBMR in 15:8, TAMR in 7:0.
constexpr std::uint32_t kConfigCfgShift = 24;
constexpr std::uint32_t kConfigTbmrShift = 8;
constexpr std::uint32_t kConfigModeMask = 0xFF;

}  // namespace

// The mode registers may only change while both halves are stopped.
void TimerConfigure(std::uint32_t base, std::uint32_t config) {
  romhw::clearBits(base + CTL, ctl::TAEN | ctl::TBEN);
  romhw::write(base + CFG, config >> kConfigCfgShift);
  romhw::write(base + TAMR, config & kConfigModeMask);
  romhw::write(base + TBMR, (config >> kConfigTbmrShift) & kConfigModeMask);
}

void TimerLoadSet(std::uint32_t base, std::uint32_t timer, std::uint32_t value) {
  if (timer & kTimerA) romhw::write(base + TAILR, value);
  if (timer & kTimerB) romhw::write(base + TBILR, value);
}

void TimerIntEnable(std::uint32_t base, std::uint32_t flags) { romhw::setBits(base + IMR, flags); }

void TimerEnable(std::uint32_t base, std::uint32_t timer) {
  romhw::setBits(base + CTL, timer & (ctl::TAEN | ctl::TBEN));
}

// ICR is write-one-to-clear: a plain store acknowledges exactly the given sources.
void TimerIntClear(std::uint32_t base, std::uint32_t flags) { romhw::write(base + ICR, flags); }
