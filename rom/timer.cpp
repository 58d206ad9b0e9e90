// General-purpose timers (16/32-bit blocks): configuration, load, interrupt mask and clear.
#include "operations.h"
#include "registers.h"

namespace {

constexpr std::uint32_t kCfg = 0x000;
constexpr std::uint32_t kTamr = 0x004;
constexpr std::uint32_t kTbmr = 0x008;
constexpr std::uint32_t kCtl = 0x00C;
constexpr std::uint32_t kImr = 0x018;
constexpr std::uint32_t kIcr = 0x024;
constexpr std::uint32_t kTailr = 0x028;
constexpr std::uint32_t kTbilr = 0x02C;

constexpr std::uint32_t kCtlTaen = 1u << 0;
constexpr std::uint32_t kCtlTben = 1u << 8;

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
  romhw::clearBits(base + kCtl, kCtlTaen | kCtlTben);
  romhw::write(base + kCfg, config >> kConfigCfgShift);
  romhw::write(base + kTamr, config & kConfigModeMask);
  romhw::write(base + kTbmr, (config >> kConfigTbmrShift) & kConfigModeMask);
}

void TimerLoadSet(std::uint32_t base, std::uint32_t timer, std::uint32_t value) {
  if (timer & kTimerA) romhw::write(base + kTailr, value);
  if (timer & kTimerB) romhw::write(base + kTbilr, value);
}

void TimerIntEnable(std::uint32_t base, std::uint32_t flags) { romhw::setBits(base + kImr, flags); }

void TimerEnable(std::uint32_t base, std::uint32_t timer) {
  romhw::setBits(base + kCtl, timer & (kCtlTaen | kCtlTben));
}

// ICR is write-one-to-clear: a plain store acknowledges exactly the given sources.
void TimerIntClear(std::uint32_t base, std::uint32_t flags) { romhw::write(base + kIcr, flags); }
