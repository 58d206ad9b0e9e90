#include "sim/virtual_clock.h"

#include <stdexcept>

#include "sim/board_state.h"

namespace sim {

void VirtualClock::advanceTo(Cycle cycle) {
  if (cycle < now_) throw std::logic_error("virtual time cannot run backwards");
  now_ = cycle;
}

void VirtualClock::takeBack(Cycle cycles) {
  if (cycles > now_ - lastDue_) throw std::logic_error("virtual time cannot be taken back past fired events");
  now_ -= cycles;
}

VirtualClock::EventId VirtualClock::schedule(Cycle at, Action action, bool background) {
  const EventId id = background ? nextBackgroundId_++ : nextId_++;
  events_.emplace(Key{at < now_ ? now_ : at, id}, Event{std::move(action), background});
  return id;
}

void VirtualClock::cancel(EventId id) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->first.id == id) {
      events_.erase(it);
      return;
    }
  }
}

std::optional<Cycle> VirtualClock::nextEventAt() const {
  if (events_.empty()) return std::nullopt;
  return events_.begin()->first.at;
}

bool VirtualClock::hasStateEvents() const {
  for (const auto& [key, event] : events_) {
    if (!event.background) return true;
  }
  return false;
}

void VirtualClock::runDue() {
  lastDue_ = now_;
  while (!events_.empty() && events_.begin()->first.at <= now_) {
    auto node = events_.extract(events_.begin());
    firingAt_ = node.key().at;
    firing_ = true;
    node.mapped().action();
    firing_ = false;
  }
}

// Ids are saved as their places among the pending state events: two runs whose pending events
// were scheduled in the same order save the same state, however many events came and went
// before (a replayed input has none of the events that brought it in the recorded run).
VirtualClock::EventId VirtualClock::savedId(EventId id) const {
  EventId place = 1;
  for (const auto& [key, event] : events_) {
    if (!event.background && key.id < id) ++place;
  }
  return place;
}

void VirtualClock::save(StateWriter& out) const {
  out.put(now_);
  out.put(lastDue_);
  out.put(savedId(nextId_));
}

void VirtualClock::restore(StateReader& in) {
  in.get(now_);
  in.get(lastDue_);
  in.get(nextId_);
  std::erase_if(events_, [](const auto& entry) { return !entry.second.background; });
}

void VirtualClock::reschedule(EventId id, Cycle at, Action action) {
  if (id >= nextId_) throw StateError("an event id past the clock's own");
  events_.emplace(Key{at < now_ ? now_ : at, id}, Event{std::move(action), false});
}

void VirtualClock::saveEvent(StateWriter& out, const std::optional<EventId>& id) const {
  std::optional<Cycle> at;
  if (id) {
    for (const auto& [key, event] : events_) {
      if (key.id == *id) at = key.at;
    }
  }
  out.put(at);
  if (at) out.put(savedId(*id));
}

std::optional<VirtualClock::EventId> VirtualClock::restoreEvent(StateReader& in, Action action) {
  std::optional<Cycle> at;
  in.get(at);
  if (!at) return std::nullopt;
  const auto id = in.get<EventId>();
  reschedule(id, *at, std::move(action));
  return id;
}

}  // namespace sim
