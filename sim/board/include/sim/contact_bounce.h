// A push-button contact that bounces: on each press or release it makes and breaks several
// times before it settles. The bounce length and the spacing of the toggles come from one
// seeded generator per board, so a run with the same seed and inputs is the same run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>

#include "sim/board_state.h"
#include "sim/virtual_clock.h"

namespace sim {

struct BounceOptions {
  Cycle max = kSystemClockHz / 200;  // 5 ms; 0 gives clean edges
  std::uint64_t seed = 1;
  Cycle min = 0;  // each edge bounces for a length drawn evenly from [min, max]
};

// The spacing of successive toggles while a contact bounces.
inline constexpr Cycle kShortestToggle = kSystemClockHz / 20'000;  // 50 us
inline constexpr Cycle kLongestToggle = kSystemClockHz / 2'000;    // 500 us

class BounceGenerator {
 public:
  explicit BounceGenerator(std::uint64_t seed) : engine_(seed) {}
  // Evenly in [low, high]; `low` when the range is empty.
  Cycle draw(Cycle low, Cycle high);
  void save(StateWriter& out) const;
  void restore(StateReader& in);

 private:
  std::mt19937_64 engine_;  // its sequence is fixed by the standard, not by the library
};

class ContactBounce {
 public:
  // `drive` puts the contact's state (true = closed) onto the board, as often as it changes.
  ContactBounce(VirtualClock& clock, BounceGenerator& generator, std::function<void(bool closed)> drive);
  // A pending toggle refers to this object: it is cancelled here.
  ~ContactBounce();
  ContactBounce(const ContactBounce&) = delete;
  ContactBounce& operator=(const ContactBounce&) = delete;

  // The contact is made (or broken) now and bounces for a length drawn from [min, max] before
  // it stays so. An edge during a bounce starts a new one from the state the contact is in.
  // Setting the state it is already heading for changes nothing.
  void set(bool closed, Cycle min, Cycle max);
  bool closed() const { return target_; }  // where the contact settles
  bool touching() const { return state_; }  // what the pin sees this instant
  // What the pin sees is the GPIO model's to restore: restore() drives nothing.
  void save(StateWriter& out) const;
  void restore(StateReader& in);

 private:
  VirtualClock& clock_;
  BounceGenerator& generator_;
  std::function<void(bool)> drive_;
  bool target_ = false;
  bool state_ = false;
  Cycle settleAt_ = 0;
  std::optional<VirtualClock::EventId> pending_;

  void step();
  void scheduleStep(Cycle at);
  void put(bool closed);
};

}  // namespace sim
