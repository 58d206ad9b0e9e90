// The clock's two pause flags watched closely enough to see every toggle: the debouncer needs
// at least three poll spacings between two changes of a button, so a look every millisecond
// misses none.
#pragma once

#include <array>
#include <cstdint>

#include "sim/simulator.h"

namespace bench {

class PauseWatch {
 public:
  static constexpr sim::Cycle kDefaultStep = sim::kSystemClockHz / 1000;

  // Throws std::runtime_error when the image has no pause flags.
  explicit PauseWatch(sim::Simulator& simulator, sim::Cycle step = kDefaultStep);

  // Runs to `until` (absolute), looking at the flags every step. Throws std::runtime_error when
  // the run stops for any other reason.
  void watchTo(sim::Cycle until);
  // Runs to `until` without looking: for stretches where nothing is pressed.
  void skipTo(sim::Cycle until);

  unsigned toggles(sim::Button button) const { return state(button).toggles; }

 private:
  struct Flag {
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    unsigned toggles = 0;
  };
  sim::Simulator& simulator_;
  sim::Cycle step_;
  std::array<Flag, 2> flags_;  // by Button

  const Flag& state(sim::Button button) const { return flags_.at(static_cast<std::size_t>(button)); }
  void run(sim::Cycle cycles);
  void look();
};

}  // namespace bench
