#include "sim/timer_model.h"

#include <algorithm>
#include <iterator>

namespace sim {

using namespace tm4c123::timer;

namespace {
constexpr std::uint32_t kConfigMask = 0x7;
constexpr std::uint32_t kModeRegisterMask = 0xFFF;
constexpr std::uint32_t kControlMask = 0x6F7F;
constexpr Cycle kReloadCycles = 1;  // the counter takes one cycle to reload from TAILR
}  // namespace

TimerModel::TimerModel(std::string name, std::uint32_t base, unsigned gateIndex,
                       unsigned interruptNumber, VirtualClock& clock, InterruptSink& interrupts)
    : name_(std::move(name)),
      base_(base),
      gateIndex_(gateIndex),
      clock_(clock),
      line_(interrupts, interruptNumber) {}

TimerModel::~TimerModel() {
  if (event_) clock_.cancel(*event_);
}

bool TimerModel::implements(std::uint32_t offset) const {
  constexpr std::uint32_t kRegisters[] = {CFG, TAMR, TBMR, CTL, IMR, RIS, MIS, ICR, TAILR, TBILR, TAMATCHR, TAR, TAV};
  return std::find(std::begin(kRegisters), std::end(kRegisters), offset) != std::end(kRegisters);
}

std::uint32_t TimerModel::read(std::uint32_t offset) {
  catchUp();
  switch (offset) {
    case CFG: return r_.cfg;
    case TAMR: return r_.tamr;
    case TBMR: return r_.tbmr;
    case CTL: return r_.ctl;
    case IMR: return r_.imr;
    case RIS: return r_.ris;
    case MIS: return r_.ris & r_.imr;
    case TAILR: return r_.tailr;
    case TBILR: return r_.tbilr;
    case TAMATCHR: return r_.tamatchr;
    case TAR:
    case TAV: return value();  // no prescaler in 32-bit mode, so both show the counter
    default: return 0;
  }
}

// Every register here is a whole word: a narrow store writes its lanes and zeroes the rest.
void TimerModel::write(std::uint32_t offset, std::uint32_t value, ByteEnables /*lanes*/) {
  catchUp();
  switch (offset) {
    case CFG:
    case TAMR:
    case CTL: writeControlOrMode(offset, value); break;
    case TBMR: r_.tbmr = value & kModeRegisterMask; break;
    case IMR: r_.imr = value & interrupt::ALL; break;
    case ICR: r_.ris &= ~value; break;
    case TAILR:
      r_.tailr = value;
      // TAILD defers the load to the next time-out; a stopped timer has none, so it loads now.
      if (!counting() || (r_.tamr & tamr::TAILD) == 0) load(value);
      break;
    case TBILR: r_.tbilr = value; break;
    case TAMATCHR: r_.tamatchr = value; break;
    case TAV: load(value); break;
    default: break;
  }
  reschedule();
  updateLine();
}

void TimerModel::writeControlOrMode(std::uint32_t offset, std::uint32_t value) {
  const bool wasCounting = counting();
  if (wasCounting) freeze();
  if (offset == CFG) r_.cfg = value & kConfigMask;
  if (offset == TAMR) r_.tamr = value & kModeRegisterMask;
  if (offset == CTL) r_.ctl = value & kControlMask;
  if (counting()) startCounting(r_.frozen);
}

bool TimerModel::counting() const {
  const std::uint32_t mode = r_.tamr & tamr::TAMR_MASK;
  const bool countsDown = (r_.tamr & tamr::TACDIR) == 0;
  return (r_.ctl & ctl::TAEN) && r_.cfg == cfg::CFG_32BIT && countsDown &&
         (mode == tamr::ONE_SHOT || mode == tamr::PERIODIC);
}

Cycle TimerModel::nextTimeout() const { return r_.anchor + r_.anchorValue; }

std::uint32_t TimerModel::value() const {
  if (!counting()) return r_.frozen;
  const Cycle now = clock_.now();
  if (now < r_.anchor) return 0;  // the cycle of a time-out, before the reload lands
  const Cycle elapsed = now - r_.anchor;
  if (elapsed <= r_.anchorValue) return static_cast<std::uint32_t>(r_.anchorValue - elapsed);
  // Time-outs that are due but not yet taken: the counter has reloaded from TAILR since.
  if ((r_.tamr & tamr::TAMR_MASK) == tamr::ONE_SHOT) return r_.tailr;
  const Cycle period = Cycle{r_.tailr} + kReloadCycles;
  const Cycle sinceReload = (elapsed - r_.anchorValue - kReloadCycles) % period;
  return static_cast<std::uint32_t>(r_.tailr - sinceReload);
}

// Stopping on the very cycle of a time-out keeps the reload, so a restart cannot time out twice.
void TimerModel::freeze() {
  r_.frozen = clock_.now() < r_.anchor ? r_.anchorValue : value();
}

void TimerModel::startCounting(std::uint32_t from) {
  r_.anchor = clock_.now();
  r_.anchorValue = from;
}

void TimerModel::load(std::uint32_t value) {
  if (counting()) {
    startCounting(value);
  } else {
    r_.frozen = value;
  }
}

// Time-outs that fell due before this access are taken first, even if their event has not run.
void TimerModel::catchUp() {
  bool changed = false;
  while (counting() && nextTimeout() <= clock_.now()) {
    timeOut(nextTimeout());
    changed = true;
  }
  if (changed) {
    reschedule();
    updateLine();
  }
}

void TimerModel::timeOut(Cycle at) {
  ++timeouts_;
  r_.ris |= interrupt::TATO;
  if ((r_.tamr & tamr::TAMR_MASK) == tamr::ONE_SHOT) {
    r_.ctl &= ~ctl::TAEN;  // a one-shot timer stops itself, reloaded
    r_.frozen = r_.tailr;
    return;
  }
  r_.anchor = at + kReloadCycles;
  r_.anchorValue = r_.tailr;
}

void TimerModel::reschedule() {
  if (event_) clock_.cancel(*event_);
  event_.reset();
  if (!counting()) return;
  event_ = clock_.schedule(nextTimeout(), timeoutAction());
}

VirtualClock::Action TimerModel::timeoutAction() {
  return [this] {
    event_.reset();
    catchUp();
    if (!event_) reschedule();
  };
}

void TimerModel::save(StateWriter& out) const {
  for (const std::uint32_t value : {r_.cfg, r_.tamr, r_.tbmr, r_.ctl, r_.imr, r_.ris, r_.tailr, r_.tbilr, r_.tamatchr,
                                    r_.anchorValue, r_.frozen})
    out.put(value);
  out.put(r_.anchor);
  out.put(timeouts_);
  out.put(line_.asserted());
  clock_.saveEvent(out, event_);
}

void TimerModel::restore(StateReader& in) {
  for (std::uint32_t* value : {&r_.cfg, &r_.tamr, &r_.tbmr, &r_.ctl, &r_.imr, &r_.ris, &r_.tailr, &r_.tbilr,
                               &r_.tamatchr, &r_.anchorValue, &r_.frozen})
    in.get(*value);
  in.get(r_.anchor);
  in.get(timeouts_);
  line_.restore(in.get<bool>());
  event_ = clock_.restoreEvent(in, timeoutAction());
}

void TimerModel::updateLine() { line_.set((r_.ris & r_.imr & interrupt::TIMER_A) != 0); }

void TimerModel::reset() {
  r_ = Registers{};
  reschedule();
  updateLine();
}

}  // namespace sim
