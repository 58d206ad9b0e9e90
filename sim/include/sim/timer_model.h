// One 16/32-bit general-purpose timer in 32-bit (concatenated) mode: configuration, mode,
// control, load, value, and the time-out raw/masked status with its mask and clear.
//
// Timer A counts down in one-shot or periodic mode, one count per system clock cycle. Other
// configurations (16-bit halves, capture, PWM, RTC, up-counting) hold their registers but do
// not count. A write to TAILR loads the counter (the chip takes one cycle; here it is at once),
// unless TAILD defers a running timer's load to its next time-out; a write to TAV loads it too.
// Clearing TAEN freezes the count, setting it counts on from there. Offsets not listed in
// timer_reg read 0 and ignore writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/peripheral.h"
#include "sim/virtual_clock.h"

namespace sim {

namespace timer_reg {
constexpr std::uint32_t CFG = 0x000;
constexpr std::uint32_t TAMR = 0x004;
constexpr std::uint32_t TBMR = 0x008;
constexpr std::uint32_t CTL = 0x00C;
constexpr std::uint32_t IMR = 0x018;
constexpr std::uint32_t RIS = 0x01C;
constexpr std::uint32_t MIS = 0x020;
constexpr std::uint32_t ICR = 0x024;
constexpr std::uint32_t TAILR = 0x028;
constexpr std::uint32_t TBILR = 0x02C;
constexpr std::uint32_t TAMATCHR = 0x030;
constexpr std::uint32_t TAR = 0x048;
constexpr std::uint32_t TAV = 0x050;

constexpr std::uint32_t CFG_32BIT = 0x0;
constexpr std::uint32_t TAMR_MODE_MASK = 0x3;
constexpr std::uint32_t TAMR_ONE_SHOT = 0x1;
constexpr std::uint32_t TAMR_PERIODIC = 0x2;
constexpr std::uint32_t TAMR_TACDIR = 1u << 4;
constexpr std::uint32_t TAMR_TAILD = 1u << 8;
constexpr std::uint32_t CTL_TAEN = 1u << 0;
constexpr std::uint32_t CTL_TBEN = 1u << 8;
constexpr std::uint32_t TATORIS = 1u << 0;         // time-out, the only status this model raises
constexpr std::uint32_t TIMER_A_INTERRUPTS = 0x1F;  // the bits that share timer A's line
constexpr std::uint32_t INTERRUPT_BITS = 0x00010F1F;
constexpr std::uint32_t COUNTER_RESET = 0xFFFFFFFF;
}  // namespace timer_reg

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
  void write(std::uint32_t offset, std::uint32_t value) override;

  // Time-outs since reset, whether or not their interrupt was taken.
  std::uint64_t timeouts() const { return timeouts_; }
  // Timer A's counter now (what TAV reads).
  std::uint32_t value() const;

 private:
  std::string name_;
  std::uint32_t base_;
  unsigned gateIndex_;
  unsigned interruptNumber_;
  VirtualClock& clock_;
  InterruptSink& interrupts_;
  std::uint64_t timeouts_ = 0;

  std::uint32_t cfg_ = 0, tamr_ = 0, tbmr_ = 0, ctl_ = 0, imr_ = 0, ris_ = 0;
  std::uint32_t tailr_ = timer_reg::COUNTER_RESET, tbilr_ = timer_reg::COUNTER_RESET;
  std::uint32_t tamatchr_ = timer_reg::COUNTER_RESET;
  // While counting, the counter held `anchorValue_` at cycle `anchor_` and has counted down
  // since; while stopped it holds `frozen_`.
  Cycle anchor_ = 0;
  std::uint32_t anchorValue_ = timer_reg::COUNTER_RESET;
  std::uint32_t frozen_ = timer_reg::COUNTER_RESET;
  std::optional<VirtualClock::EventId> event_;
  bool lineAsserted_ = false;

  bool counting() const;
  Cycle nextTimeout() const;
  void freeze();
  void startCounting(std::uint32_t from);
  void load(std::uint32_t value);
  void catchUp();
  void timeOut(Cycle at);
  void reschedule();
  void updateLine();
  void writeControlOrMode(std::uint32_t offset, std::uint32_t value);
};

}  // namespace sim
