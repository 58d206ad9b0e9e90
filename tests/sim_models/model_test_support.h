// What the model tests share: an interrupt controller that remembers line levels, and a way to
// let virtual time pass with every event firing on its own cycle.
#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include "sim/peripheral.h"
#include "sim/virtual_clock.h"

namespace sim::testing {

class RecordingSink final : public InterruptSink {
 public:
  struct Change {
    unsigned interrupt;
    bool asserted;
    Cycle cycle;
  };
  explicit RecordingSink(const VirtualClock& clock) : clock_(clock) {}
  void setLevel(unsigned interruptNumber, bool asserted) override {
    levels_[interruptNumber] = asserted;
    changes_.push_back({interruptNumber, asserted, clock_.now()});
  }
  bool asserted(unsigned interruptNumber) const {
    const auto it = levels_.find(interruptNumber);
    return it != levels_.end() && it->second;
  }
  const std::vector<Change>& changes() const { return changes_; }

 private:
  const VirtualClock& clock_;
  std::map<unsigned, bool> levels_;
  std::vector<Change> changes_;
};

// Fires each event at its own cycle, as the CPU core does, then stops at `target`.
inline void runTo(VirtualClock& clock, Cycle target) {
  while (const auto next = clock.nextEventAt()) {
    if (*next > target) break;
    clock.advanceTo(std::max(*next, clock.now()));
    clock.runDue();
  }
  clock.advanceTo(target);
  clock.runDue();
}

}  // namespace sim::testing
