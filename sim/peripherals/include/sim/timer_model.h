// One 16/32-bit general-purpose timer in 32-bit (concatenated) mode: configuration, mode,
// control, load, value, and the time-out raw/masked status with its mask and clear.
//
// Timer A counts down in one-shot or periodic mode, one count per system clock cycle. Other
// configurations (16-bit halves, capture, PWM, RTC, up-counting) hold their registers but do
// not count. A write to TAILR loads the counter (the chip takes one cycle; here it is at once),
// unless TAILD defers a running timer's load to its next time-out; a write to TAV loads it too.
// Clearing TAEN freezes the count, setting it counts on from there. Offsets this model does
// not list read 0 and ignore writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chip/tm4c123_registers.h"
#include "sim/peripheral.h"
#include "sim/virtual_clock.h"

namespace sim {

class TimerModel final : public Peripheral {
 public:
  TimerModel(std::string name, std::uint32_t base, unsigned gateIndex, unsigned interruptNumber,
             VirtualClock& clock, InterruptSink& interrupts);
  // The pending time-out refers to this object: it is cancelled here, and the model is neither
  // copied nor moved.
  ~TimerModel() override;
  TimerModel(const TimerModel&) = delete;
  TimerModel& operator=(const TimerModel&) = delete;

  std::string name() const override { return name_; }
  std::uint32_t base() const override { return base_; }
  std::optional<ClockGate> gate() const override { return ClockGate{GateClass::Timer, gateIndex_}; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes = kWholeWord) override;
  bool implements(std::uint32_t offset) const override;
  // The counter itself moves every cycle; flags change only at time-outs.
  bool holdsBetweenEvents(std::uint32_t offset) const override {
    return offset != tm4c123::timer::TAR && offset != tm4c123::timer::TAV;
  }

  // Time-outs since reset, whether or not their interrupt was taken.
  std::uint64_t timeouts() const { return timeouts_; }
  // Timer A's counter now (what TAV reads).
  std::uint32_t value() const;
  // The registers' power-on values, stopped; the time-out count goes on.
  void reset();
  void save(StateWriter& out) const override;
  void restore(StateReader& in) override;

 private:
  std::string name_;
  std::uint32_t base_;
  unsigned gateIndex_;
  VirtualClock& clock_;
  InterruptLine line_;
  std::uint64_t timeouts_ = 0;

  struct Registers {
    std::uint32_t cfg = 0, tamr = 0, tbmr = 0, ctl = 0, imr = 0, ris = 0;
    std::uint32_t tailr = tm4c123::timer::COUNTER_RESET, tbilr = tm4c123::timer::COUNTER_RESET;
    std::uint32_t tamatchr = tm4c123::timer::COUNTER_RESET;
    // While counting, the counter held `anchorValue` at cycle `anchor` and has counted down
    // since; while stopped it holds `frozen`.
    Cycle anchor = 0;
    std::uint32_t anchorValue = tm4c123::timer::COUNTER_RESET;
    std::uint32_t frozen = tm4c123::timer::COUNTER_RESET;
  };
  Registers r_;
  std::optional<VirtualClock::EventId> event_;

  bool counting() const;
  Cycle nextTimeout() const;
  void freeze();
  void startCounting(std::uint32_t from);
  void load(std::uint32_t value);
  void catchUp();
  void timeOut(Cycle at);
  void reschedule();
  VirtualClock::Action timeoutAction();
  void updateLine();
  void writeControlOrMode(std::uint32_t offset, std::uint32_t value);
};

}  // namespace sim
