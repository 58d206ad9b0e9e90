#include "sim/contact_bounce.h"

#include <algorithm>
#include <sstream>

namespace sim {

Cycle BounceGenerator::draw(Cycle low, Cycle high) {
  if (high <= low) return low;
  const Cycle span = high - low + 1;
  // Rejection keeps the draw even where the span does not divide the engine's range.
  const std::uint64_t limit = std::mt19937_64::max() - std::mt19937_64::max() % span;
  std::uint64_t value = engine_();
  while (value >= limit) value = engine_();
  return low + value % span;
}

// The engine's state in the text form the standard defines for it.
void BounceGenerator::save(StateWriter& out) const {
  std::ostringstream text;
  text << engine_;
  out.putString(text.str());
}

void BounceGenerator::restore(StateReader& in) {
  std::istringstream text(in.getString());
  text >> engine_;
  if (!text) throw StateError("a bounce generator state that does not read");
}

ContactBounce::ContactBounce(VirtualClock& clock, BounceGenerator& generator, std::function<void(bool)> drive)
    : clock_(clock), generator_(generator), drive_(std::move(drive)) {}

ContactBounce::~ContactBounce() {
  if (pending_) clock_.cancel(*pending_);
}

void ContactBounce::set(bool closed, Cycle min, Cycle max) {
  if (closed == target_) return;
  if (pending_) clock_.cancel(*pending_);
  pending_.reset();
  target_ = closed;
  const Cycle length = generator_.draw(min, std::max(min, max));
  settleAt_ = clock_.now() + length;
  put(closed);
  if (length > 0) scheduleStep(clock_.now() + generator_.draw(kShortestToggle, kLongestToggle));
}

// Toggles until the bounce length has passed, then lands on the settled state at the next
// toggle (or stays, if the last toggle already left it there): every spacing stays in range.
void ContactBounce::step() {
  pending_.reset();
  const Cycle now = clock_.now();
  if (now >= settleAt_) {
    put(target_);
    return;
  }
  put(!state_);
  scheduleStep(now + generator_.draw(kShortestToggle, kLongestToggle));
}

void ContactBounce::scheduleStep(Cycle at) {
  pending_ = clock_.schedule(at, [this] { step(); });
}

void ContactBounce::save(StateWriter& out) const {
  out.put(target_);
  out.put(state_);
  out.put(settleAt_);
  clock_.saveEvent(out, pending_);
}

void ContactBounce::restore(StateReader& in) {
  in.get(target_);
  in.get(state_);
  in.get(settleAt_);
  pending_ = clock_.restoreEvent(in, [this] { step(); });
}

void ContactBounce::put(bool closed) {
  if (closed == state_) return;
  state_ = closed;
  drive_(closed);
}

}  // namespace sim
