#include "sim/timer_model.h"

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
      interruptNumber_(interruptNumber),
      clock_(clock),
      interrupts_(interrupts) {}

TimerModel::~TimerModel() {
  if (event_) clock_.cancel(*event_);
}

std::uint32_t TimerModel::read(std::uint32_t offset) {
  catchUp();
  switch (offset) {
    case CFG: return cfg_;
    case TAMR: return tamr_;
    case TBMR: return tbmr_;
    case CTL: return ctl_;
    case IMR: return imr_;
    case RIS: return ris_;
    case MIS: return ris_ & imr_;
    case TAILR: return tailr_;
    case TBILR: return tbilr_;
    case TAMATCHR: return tamatchr_;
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
    case TBMR: tbmr_ = value & kModeRegisterMask; break;
    case IMR: imr_ = value & interrupt::ALL; break;
    case ICR: ris_ &= ~value; break;
    case TAILR:
      tailr_ = value;
      // TAILD defers the load to the next time-out; a stopped timer has none, so it loads now.
      if (!counting() || (tamr_ & tamr::TAILD) == 0) load(value);
      break;
    case TBILR: tbilr_ = value; break;
    case TAMATCHR: tamatchr_ = value; break;
    case TAV: load(value); break;
    default: break;
  }
  reschedule();
  updateLine();
}

void TimerModel::writeControlOrMode(std::uint32_t offset, std::uint32_t value) {
  const bool wasCounting = counting();
  if (wasCounting) freeze();
  if (offset == CFG) cfg_ = value & kConfigMask;
  if (offset == TAMR) tamr_ = value & kModeRegisterMask;
  if (offset == CTL) ctl_ = value & kControlMask;
  if (counting()) startCounting(frozen_);
}

bool TimerModel::counting() const {
  const std::uint32_t mode = tamr_ & tamr::TAMR_MASK;
  const bool countsDown = (tamr_ & tamr::TACDIR) == 0;
  return (ctl_ & ctl::TAEN) && cfg_ == cfg::CFG_32BIT && countsDown &&
         (mode == tamr::ONE_SHOT || mode == tamr::PERIODIC);
}

Cycle TimerModel::nextTimeout() const { return anchor_ + anchorValue_; }

std::uint32_t TimerModel::value() const {
  if (!counting()) return frozen_;
  const Cycle now = clock_.now();
  if (now < anchor_) return 0;  // the cycle of a time-out, before the reload lands
  const Cycle elapsed = now - anchor_;
  if (elapsed <= anchorValue_) return static_cast<std::uint32_t>(anchorValue_ - elapsed);
  // Time-outs that are due but not yet taken: the counter has reloaded from TAILR since.
  if ((tamr_ & tamr::TAMR_MASK) == tamr::ONE_SHOT) return tailr_;
  const Cycle period = Cycle{tailr_} + kReloadCycles;
  const Cycle sinceReload = (elapsed - anchorValue_ - kReloadCycles) % period;
  return static_cast<std::uint32_t>(tailr_ - sinceReload);
}

// Stopping on the very cycle of a time-out keeps the reload, so a restart cannot time out twice.
void TimerModel::freeze() {
  frozen_ = clock_.now() < anchor_ ? anchorValue_ : value();
}

void TimerModel::startCounting(std::uint32_t from) {
  anchor_ = clock_.now();
  anchorValue_ = from;
}

void TimerModel::load(std::uint32_t value) {
  if (counting()) {
    startCounting(value);
  } else {
    frozen_ = value;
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
  ris_ |= interrupt::TATO;
  if ((tamr_ & tamr::TAMR_MASK) == tamr::ONE_SHOT) {
    ctl_ &= ~ctl::TAEN;  // a one-shot timer stops itself, reloaded
    frozen_ = tailr_;
    return;
  }
  anchor_ = at + kReloadCycles;
  anchorValue_ = tailr_;
}

void TimerModel::reschedule() {
  if (event_) clock_.cancel(*event_);
  event_.reset();
  if (!counting()) return;
  event_ = clock_.schedule(nextTimeout(), [this] {
    event_.reset();
    catchUp();
    if (!event_) reschedule();
  });
}

void TimerModel::updateLine() {
  const bool asserted = (ris_ & imr_ & interrupt::TIMER_A) != 0;
  if (asserted == lineAsserted_) return;
  lineAsserted_ = asserted;
  interrupts_.setLevel(interruptNumber_, asserted);
}

}  // namespace sim
