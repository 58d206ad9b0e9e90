// Simulated time in CPU cycles of the system clock, which the image runs from the board's crystal
// undivided. The CPU core advances it as it retires instructions; peripherals schedule their
// events on it, so a run is a function of the image and its inputs alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "chip/ek_tm4c123gxl.h"

namespace sim {

using Cycle = std::uint64_t;

inline constexpr std::uint64_t kSystemClockHz = ek_tm4c123gxl::MAIN_OSCILLATOR_HZ;

constexpr Cycle cyclesFromSeconds(double seconds) {
  return static_cast<Cycle>(seconds * static_cast<double>(kSystemClockHz) + 0.5);
}
constexpr double secondsFromCycles(Cycle cycles) {
  return static_cast<double>(cycles) / static_cast<double>(kSystemClockHz);
}

class VirtualClock {
 public:
  using EventId = std::uint64_t;
  using Action = std::function<void()>;

  Cycle now() const { return now_; }
  // While an event fires: the cycle it was scheduled for (the processor fires it at the next
  // block boundary, a little later); otherwise now().
  Cycle eventTime() const { return firing_ ? firingAt_ : now_; }

  // Moves time forward; events are fired only by runDue(), so the caller decides when.
  void advanceTo(Cycle cycle);
  void advanceBy(Cycle cycles) { now_ += cycles; }
  // Gives back time charged ahead for instructions that did not run after all (a debugger
  // stopped the processor inside a block). Never reaches back past the last runDue().
  void takeBack(Cycle cycles);

  // A background event is none of the board's own: no snapshot holds it or counts its id, and
  // no stall waits for it (pacing to the wall clock; a replayed input that came from outside).
  EventId schedule(Cycle at, Action action, bool background = false);
  void cancel(EventId id);
  std::optional<Cycle> nextEventAt() const;
  // Whether any pending event may change the modelled board.
  bool hasStateEvents() const;

  // Fires, in time order (then in order of scheduling), every event due at or before now().
  // An action may schedule further events; those that are due run in the same call.
  void runDue();

  // A snapshot: the time, and where event ids go on; the events themselves are their owners'
  // to save. restore() drops every state event, and each owner then schedules its own again
  // under the id the snapshot gave it (reschedule()), so events due at one cycle keep their order.
  void save(class StateWriter& out) const;
  void restore(class StateReader& in);
  void reschedule(EventId id, Cycle at, Action action);
  // One pending event of a model in its snapshot (its id and when it is due), and that event
  // scheduled again, with `action`, from a snapshot.
  void saveEvent(StateWriter& out, const std::optional<EventId>& id) const;
  // A pending event's id as the snapshot holds it, which restoreEvent() schedules it under.
  EventId savedId(EventId id) const;
  std::optional<EventId> restoreEvent(StateReader& in, Action action);

 private:
  struct Key {
    Cycle at;
    EventId id;
    bool operator<(const Key& other) const {
      return at != other.at ? at < other.at : id < other.id;
    }
  };
  Cycle now_ = 0;
  Cycle lastDue_ = 0;
  Cycle firingAt_ = 0;
  bool firing_ = false;
  EventId nextId_ = 1;
  // Apart from the state events' ids, which a snapshot carries: a restored id never meets one.
  EventId nextBackgroundId_ = EventId{1} << 63;
  struct Event {
    Action action;
    bool background;
  };
  std::map<Key, Event> events_;
};

}  // namespace sim
