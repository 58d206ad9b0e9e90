// The Cortex-M4's system control space at 0xE000E000: the NVIC (enable, pending, active,
// priority), the system control block (ICSR, VTOR, AIRCR, SHPR, SHCSR, fault status, CPACR),
// core debug (its own model) and the FPU's context control, and the window's identification.
// It also holds the exception state the core acts on.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chip/tm4c123_registers.h"
#include "debug_blocks.h"
#include "systick_model.h"
#include "sim/peripheral.h"

namespace sim {

namespace exception {
inline constexpr unsigned kReset = tm4c123::vector::RESET;
inline constexpr unsigned kNmi = tm4c123::vector::NMI;
inline constexpr unsigned kHardFault = tm4c123::vector::HARD_FAULT;
inline constexpr unsigned kMemManage = tm4c123::vector::MEM_MANAGE;
inline constexpr unsigned kBusFault = tm4c123::vector::BUS_FAULT;
inline constexpr unsigned kUsageFault = tm4c123::vector::USAGE_FAULT;
inline constexpr unsigned kSvCall = tm4c123::vector::SVCALL;
inline constexpr unsigned kDebugMonitor = tm4c123::vector::DEBUG_MONITOR;
inline constexpr unsigned kPendSv = tm4c123::vector::PENDSV;
inline constexpr unsigned kSysTick = tm4c123::vector::SYSTICK;
inline constexpr unsigned kFirstInterrupt = tm4c123::vector::FIRST_INTERRUPT;
inline constexpr unsigned kCount = tm4c123::vector::COUNT;  // the TM4C123's vector table
// Execution priority of thread mode with nothing active and nothing masked.
inline constexpr int kThreadPriority = 256;
}  // namespace exception

// Fault status bits (CFSR: MMFSR, BFSR, UFSR; HFSR).
namespace fault {
inline constexpr std::uint32_t kInstructionAccessViolation = tm4c123::scs::cfsr::IACCVIOL;
inline constexpr std::uint32_t kInstructionBusError = tm4c123::scs::cfsr::IBUSERR;
inline constexpr std::uint32_t kPreciseDataBusError = tm4c123::scs::cfsr::PRECISERR;
inline constexpr std::uint32_t kImpreciseDataBusError = tm4c123::scs::cfsr::IMPRECISERR;
inline constexpr std::uint32_t kUnstackingError = tm4c123::scs::cfsr::UNSTKERR;
inline constexpr std::uint32_t kStackingError = tm4c123::scs::cfsr::STKERR;
inline constexpr std::uint32_t kBusFaultAddressValid = tm4c123::scs::cfsr::BFARVALID;
inline constexpr std::uint32_t kUndefinedInstruction = tm4c123::scs::cfsr::UNDEFINSTR;
inline constexpr std::uint32_t kInvalidState = tm4c123::scs::cfsr::INVSTATE;
inline constexpr std::uint32_t kNoCoprocessor = tm4c123::scs::cfsr::NOCP;
inline constexpr std::uint32_t kHardFaultForced = tm4c123::scs::hfsr::FORCED;
}  // namespace fault

// The core's priority-boosting registers, as the last look at them found them.
struct PriorityMasks {
  bool primask = false;
  std::uint8_t basepri = 0;  // 0: no boost
  bool faultmask = false;
};

class SystemControlSpace final : public Peripheral, public InterruptSink {
 public:
  static constexpr std::uint32_t kBase = tm4c123::scs::kBase;

  SystemControlSpace() { reset(); }
  void reset();
  void save(StateWriter& out) const override;
  void restore(StateReader& in) override;

  std::string name() const override { return "SCS"; }
  std::uint32_t base() const override { return kBase; }
  std::uint32_t read(std::uint32_t offset) override;
  std::uint32_t peek(std::uint32_t offset) override;
  bool holdsBetweenEvents(std::uint32_t offset) const override;
  // The priority registers, VTOR and CPACR keep the lanes a narrow store leaves out; the
  // set/clear registers act on the written lanes alone.
  void write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes = kWholeWord) override;
  // Core debug's register transfer is not modelled; SysTick only once one is attached.
  bool implements(std::uint32_t offset) const override;
  // AIRCR.SYSRESETREQ written with its key.
  void onSystemResetRequest(std::function<void()> listener) { resetRequest_ = std::move(listener); }
  // The core's SysTick, whose registers sit in this window.
  void attachSysTick(SysTickModel* sysTick) { sysTick_ = sysTick; }

  void setLevel(unsigned interruptNumber, bool asserted) override;

  void pend(unsigned exception);
  // The clock that stamps each pend; without one every pend is at cycle 0.
  void setClock(const VirtualClock* clock) { clock_ = clock; }
  // When the exception last became pending (its latency runs from there to its entry).
  Cycle pendedAt(unsigned exception) const { return exception < exception::kCount ? pendedAt_[exception] : 0; }
  // The pending exception that would preempt now: most urgent, then lowest number (with
  // DHCSR.C_MASKINTS set, of those it does not hold off).
  std::optional<unsigned> nextToTake(const PriorityMasks& masks) const;
  CoreDebugModel& coreDebug() { return coreDebug_; }
  // Sets C_MASKINTS, and lets the core look again at what it may take.
  void setDebugMask(bool mask);
  // Kept up to date as lines, enables and priorities change, so asking costs nothing.
  std::optional<unsigned> mostUrgentPending() const { return mostUrgent_; }
  // Whether any interrupt can come: a peripheral's enabled in the NVIC, or SysTick's.
  bool anyInterruptEnabled() const {
    return (enabled_ >> exception::kFirstInterrupt).any() || (sysTick_ != nullptr && sysTick_->interrupts());
  }
  void activate(unsigned exception);
  // A line still asserted pends again.
  void deactivate(unsigned exception);
  unsigned currentException() const { return stack_.empty() ? 0 : stack_.back(); }
  bool inHandler() const { return !stack_.empty(); }

  // Called whenever an exception may have become takeable: the most urgent pending one
  // changed, or the active set or the priorities did.
  void onTakeableChange(std::function<void()> listener) { takeableChange_ = std::move(listener); }

  // Where a synchronous fault goes: its own handler when enabled and urgent enough,
  // otherwise HardFault (forced); nullopt when even HardFault cannot preempt (lockup).
  std::optional<unsigned> routeFault(unsigned faultException, const PriorityMasks& masks);
  void recordFault(std::uint32_t cfsrBits, std::optional<std::uint32_t> faultAddress);

  // SCR: sleep again on the return to thread mode; an exception newly pending is an event.
  bool sleepsOnExit() const { return (scr_ & tm4c123::scs::scr::SLEEPONEXIT) != 0; }
  bool pendingSignalsEvent() const { return (scr_ & tm4c123::scs::scr::SEVONPEND) != 0; }
  // Whether an exception became pending with SEVONPEND set since the last call.
  bool takePendEvent() { return std::exchange(pendEvent_, false); }

  bool floatingPointEnabled() const;
  bool lazyStackingEnabled() const;
  void recordLazyFrame(std::uint32_t floatingPointArea);
  bool stackAlignedTo8() const;
  std::uint32_t vectorTable() const { return vtor_; }

 private:
  bool isEnabled(unsigned exception) const;
  // Group priority (lower is more urgent): -3 reset, -2 NMI, -1 HardFault.
  int priority(unsigned exception) const;
  int pendingOrder(unsigned n) const;
  int groupPriority(std::uint8_t priorityByte) const;
  int executionPriority(const PriorityMasks& masks) const;
  std::uint32_t readSystemControlBlock(std::uint32_t offset) const;
  void writeSystemControlBlock(std::uint32_t offset, std::uint32_t value);
  std::uint32_t interruptBits(const std::bitset<exception::kCount>& bits, unsigned word) const;
  template <typename Action>
  void forEachInterruptBit(std::uint32_t offset, std::uint32_t value, Action action);
  std::uint32_t readIcsr() const;
  void writeIcsr(std::uint32_t value);
  std::uint32_t readShcsr() const;
  std::uint32_t priorityWord(unsigned firstException) const;
  void setPriorityWord(unsigned firstException, std::uint32_t value);
  bool isPriorityRegister(std::uint32_t offset) const;
  void setPending(unsigned exception, bool pending);
  void notePending(unsigned exception);
  void stampPend(unsigned exception);
  void setEnabled(unsigned exception, bool enabled);
  void enableSystemHandlers();
  void refreshMostUrgent();
  void announceTakeableChange() const;
  std::optional<unsigned> mostUrgentUnmasked() const;

  // enabled_ covers the system exceptions too: SHCSR's three, the rest always on.
  std::bitset<exception::kCount> enabled_, pending_, active_, level_;
  std::optional<unsigned> mostUrgent_;
  bool pendEvent_ = false;
  std::function<void()> takeableChange_, resetRequest_;
  std::array<std::uint8_t, exception::kCount> priority_{};
  std::array<Cycle, exception::kCount> pendedAt_{};
  const VirtualClock* clock_ = nullptr;
  std::vector<unsigned> stack_;  // active exceptions, innermost last
  std::uint32_t vtor_ = 0, prigroup_ = 0, scr_ = 0, ccr_ = 0, shcsrEnables_ = 0;
  std::uint32_t cfsr_ = 0, hfsr_ = 0, mmfar_ = 0, bfar_ = 0, cpacr_ = 0;
  std::uint32_t fpccr_ = 0, fpcar_ = 0, fpdscr_ = 0;
  CoreDebugModel coreDebug_;
  SysTickModel* sysTick_ = nullptr;
  ComponentIdentity identity_{tm4c123::coresight::PID_SCS, tm4c123::coresight::CID_DEBUG};
};

}  // namespace sim
