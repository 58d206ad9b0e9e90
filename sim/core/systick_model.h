// The core's SysTick timer: a 24-bit down-counter clocked by the processor clock or by the
// alternate source (PIOSC / 4 on this chip), reloading from STRELOAD on the clock after it
// reaches 0, which sets COUNTFLAG and, with INTEN, pends exception 15.
//
// Nothing is done per cycle: the count is worked out from the cycle it was last loaded at, and
// one event is scheduled at each time it reaches 0 while it runs (so that a poll of COUNTFLAG
// may be skipped to it, and the exception is pended at its cycle).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/virtual_clock.h"

namespace sim {

class SysTickModel {
 public:
  // The cycle at which the instruction making an access to `address` starts.
  using AccessCycle = std::function<Cycle(std::uint32_t address)>;
  using Pend = std::function<void()>;

  SysTickModel(VirtualClock& clock, AccessCycle accessCycle, Pend pend);
  ~SysTickModel();
  SysTickModel(const SysTickModel&) = delete;
  SysTickModel& operator=(const SysTickModel&) = delete;

  void reset();
  void save(class StateWriter& out) const;
  void restore(class StateReader& in);
  static bool covers(std::uint32_t offset);
  // A read of STCTRL clears COUNTFLAG; peek leaves it.
  std::uint32_t read(std::uint32_t offset);
  std::uint32_t peek(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);
  // STCURRENT moves with every clock while it counts; the others change only at a write or at
  // one of the events.
  bool holdsBetweenEvents(std::uint32_t offset) const;
  // Counting with INTEN set: it will pend its exception.
  bool interrupts() const;

 private:
  Cycle cyclesPerCount() const;
  std::uint64_t countsAt(Cycle at) const;
  std::uint32_t valueAt(Cycle at) const;
  // The first cycle after `after` at which the counter reaches 0; nullopt when none comes.
  std::optional<Cycle> nextZeroAfter(Cycle after) const;
  bool flagAt(Cycle at) const;
  // Starts counting afresh at `at` from `value`, keeping COUNTFLAG as it stands then.
  void load(Cycle at, std::uint32_t value);
  void scheduleZero();
  void onZero();
  Cycle accessCycle(std::uint32_t offset) const;

  VirtualClock& clock_;
  AccessCycle accessCycle_;
  Pend pend_;
  std::uint32_t control_ = 0, reload_ = 0;
  Cycle loadedAt_ = 0;          // where the count below was loaded (or frozen, while stopped)
  std::uint32_t loadedValue_ = 0;
  bool flag_ = false;           // COUNTFLAG as of flagSince_
  Cycle flagSince_ = 0;         // zeros after this set COUNTFLAG
  std::optional<VirtualClock::EventId> zeroEvent_;
  Cycle zeroAt_ = 0;  // when the scheduled zero comes
};

}  // namespace sim
