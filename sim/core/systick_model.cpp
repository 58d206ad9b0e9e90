#include "systick_model.h"

#include "chip/tm4c123_registers.h"
#include "sim/board_state.h"

namespace sim {
namespace {

using namespace tm4c123::scs;

// PIOSC / 4 against the 16 MHz system clock: one count every four cycles.
constexpr Cycle kAlternateCycles =
    kSystemClockHz / (tm4c123::sysctl::PIOSC_HZ / tm4c123::sysctl::PIOSC_DIV4);

}  // namespace

SysTickModel::SysTickModel(VirtualClock& clock, AccessCycle accessCycle, Pend pend)
    : clock_(clock), accessCycle_(std::move(accessCycle)), pend_(std::move(pend)) {
  reset();
}

SysTickModel::~SysTickModel() {
  if (zeroEvent_) clock_.cancel(*zeroEvent_);
}

void SysTickModel::reset() {
  if (zeroEvent_) clock_.cancel(*zeroEvent_);
  zeroEvent_.reset();
  control_ = stctrl::RESET;
  reload_ = loadedValue_ = 0;
  loadedAt_ = flagSince_ = clock_.now();
  flag_ = false;
}

bool SysTickModel::covers(std::uint32_t offset) { return offset >= STCTRL && offset <= STCALIB; }

bool SysTickModel::interrupts() const {
  return (control_ & (stctrl::ENABLE | stctrl::INTEN)) == (stctrl::ENABLE | stctrl::INTEN);
}

Cycle SysTickModel::accessCycle(std::uint32_t offset) const { return accessCycle_(kBase + offset); }

std::uint32_t SysTickModel::read(std::uint32_t offset) {
  const std::uint32_t value = peek(offset);
  if (offset == STCTRL) {
    flag_ = false;
    flagSince_ = accessCycle(offset);
  }
  return value;
}

std::uint32_t SysTickModel::peek(std::uint32_t offset) const {
  const Cycle at = accessCycle(offset);
  switch (offset) {
    case STCTRL: return control_ | (flagAt(at) ? stctrl::COUNT : 0);
    case STRELOAD: return reload_;
    case STCURRENT: return valueAt(at);
    case STCALIB: return STCALIB_VALUE;
    default: return 0;
  }
}

void SysTickModel::write(std::uint32_t offset, std::uint32_t value) {
  const Cycle at = accessCycle(offset);
  switch (offset) {
    case STCTRL:
      load(at, valueAt(at));  // counts on from here, at the new clock
      control_ = value & stctrl::WRITABLE;
      break;
    case STRELOAD:
      // The counter sees the new reload value when it next reaches 0.
      load(at, valueAt(at));
      reload_ = value & SYSTICK_COUNTER_MASK;
      break;
    case STCURRENT:
      load(at, 0);
      flag_ = false;
      break;
    default: return;
  }
  scheduleZero();
}

bool SysTickModel::holdsBetweenEvents(std::uint32_t offset) const {
  return offset != STCURRENT || (control_ & stctrl::ENABLE) == 0;
}

Cycle SysTickModel::cyclesPerCount() const { return (control_ & stctrl::CLK_SRC) != 0 ? 1 : kAlternateCycles; }

std::uint64_t SysTickModel::countsAt(Cycle at) const {
  if ((control_ & stctrl::ENABLE) == 0 || at <= loadedAt_) return 0;
  return (at - loadedAt_) / cyclesPerCount();
}

// From the loaded value down to 0, then STRELOAD .. 0 again and again: a period of
// STRELOAD + 1 counts. A reload of 0 stops it at 0.
std::uint32_t SysTickModel::valueAt(Cycle at) const {
  const std::uint64_t counts = countsAt(at);
  if (counts <= loadedValue_) return loadedValue_ - static_cast<std::uint32_t>(counts);
  if (reload_ == 0) return 0;
  const std::uint64_t intoPeriod = (counts - loadedValue_ - 1) % (std::uint64_t{reload_} + 1);
  return reload_ - static_cast<std::uint32_t>(intoPeriod);
}

std::optional<Cycle> SysTickModel::nextZeroAfter(Cycle after) const {
  if ((control_ & stctrl::ENABLE) == 0) return std::nullopt;
  const std::uint64_t done = countsAt(after);
  std::uint64_t zero = 0;
  if (done < loadedValue_) {
    zero = loadedValue_;
  } else if (reload_ == 0) {
    return std::nullopt;
  } else {
    const std::uint64_t period = std::uint64_t{reload_} + 1;
    zero = loadedValue_ + ((done - loadedValue_) / period + 1) * period;
  }
  return loadedAt_ + zero * cyclesPerCount();
}

bool SysTickModel::flagAt(Cycle at) const {
  if (flag_) return true;
  const auto zero = nextZeroAfter(flagSince_ < loadedAt_ ? loadedAt_ : flagSince_);
  return zero && *zero <= at;
}

void SysTickModel::load(Cycle at, std::uint32_t value) {
  flag_ = flagAt(at);
  flagSince_ = at;
  loadedAt_ = at;
  loadedValue_ = value;
}

void SysTickModel::scheduleZero() {
  if (zeroEvent_) clock_.cancel(*zeroEvent_);
  zeroEvent_.reset();
  // From the access, which may lie a few cycles before the clock: a zero between is due now.
  const auto zero = nextZeroAfter(loadedAt_);
  if (!zero) return;
  zeroAt_ = *zero;
  zeroEvent_ = clock_.schedule(zeroAt_, [this] { onZero(); });
}

void SysTickModel::onZero() {
  zeroEvent_.reset();
  if ((control_ & stctrl::INTEN) != 0) pend_();
  const auto next = nextZeroAfter(zeroAt_);
  if (!next) return;
  zeroAt_ = *next;
  zeroEvent_ = clock_.schedule(zeroAt_, [this] { onZero(); });
}

void SysTickModel::save(StateWriter& out) const {
  out.put(control_);
  out.put(reload_);
  out.put(loadedAt_);
  out.put(loadedValue_);
  out.put(flag_);
  out.put(flagSince_);
  out.put(zeroAt_);
  clock_.saveEvent(out, zeroEvent_);
}

void SysTickModel::restore(StateReader& in) {
  in.get(control_);
  in.get(reload_);
  in.get(loadedAt_);
  in.get(loadedValue_);
  in.get(flag_);
  in.get(flagSince_);
  in.get(zeroAt_);
  zeroEvent_ = clock_.restoreEvent(in, [this] { onZero(); });
}

}  // namespace sim
