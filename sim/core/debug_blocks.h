// The Cortex-M4's debug blocks as a debugger (or the program) reads them: core debug (DHCSR,
// DEMCR, inside the system control space), the ITM, DWT and FPB with their identification and
// what they report of themselves, the TPIU's identification, and the ROM table that lists them.
//
// Each block is its own model. The DWT counts cycles, exception overhead and sleep from the
// core's cycle model; the ITM's stimulus ports hand their writes to a listener. What is not
// modelled (the DWT's CPI and load/store counters and PC sampling, the ITM's packets and
// timestamps) reads 0 and is counted as unmodelled, as every unimplemented register is. The
// comparators a debugger sets are the engine's breakpoints and watchpoints, not these registers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "chip/tm4c123_registers.h"
#include "sim/peripheral.h"
#include "sim/virtual_clock.h"

namespace sim {

// DHCSR and DEMCR. The halt state is the debugger's: the simulator sets it as a debugger attaches,
// halts, runs or leaves, and the processor's own writes to DHCSR change nothing. S_RETIRE_ST
// and S_RESET_ST are not kept; DEMCR survives every reset but power-on, as on the chip.
class CoreDebugModel {
 public:
  static constexpr std::uint32_t kFirst = tm4c123::scs::DHCSR;
  static constexpr std::uint32_t kLast = tm4c123::scs::DEMCR;

  void setAttached(bool attached) { attached_ = attached; }
  void setHalted(bool halted) { halted_ = halted; }
  void setMaskInterrupts(bool mask) { maskInterrupts_ = mask; }
  void setLockedUp(bool lockedUp) { lockedUp_ = lockedUp; }
  // S_SLEEP, seen only while the processor runs: halting it wakes it.
  void setSleeping(bool sleeping) { sleeping_ = sleeping; }
  // C_MASKINTS: PendSV, SysTick and the peripherals' interrupts wait while it is set.
  bool masksInterrupts() const { return maskInterrupts_; }

  static bool covers(std::uint32_t offset) { return offset >= kFirst && offset <= kLast; }
  bool implements(std::uint32_t offset) const;
  std::uint32_t read(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);
  void save(StateWriter& out) const;
  void restore(StateReader& in);
  // DEMCR.TRCENA: the DWT and the ITM work only while it is set.
  bool traceEnabled() const { return (demcr_ & tm4c123::scs::demcr::TRCENA) != 0; }
  // Told of every change of TRCENA, after it.
  void onTraceEnableChange(std::function<void()> listener) { traceListener_ = std::move(listener); }

 private:
  bool attached_ = false, halted_ = false, maskInterrupts_ = false, lockedUp_ = false, sleeping_ = false;
  std::uint32_t demcr_ = 0;
  std::function<void()> traceListener_;
};

// The PID and CID registers every component carries at the top of its window.
struct ComponentIdentity {
  std::span<const std::uint8_t, 8> peripheral;  // PID0..PID7
  std::span<const std::uint8_t, 4> component;   // CID0..CID3
  // nullopt for offsets below the identification registers.
  std::optional<std::uint32_t> read(std::uint32_t offset) const;
};

// A debug component's window: its identification, and the registers a subclass models.
class DebugComponent : public Peripheral {
 public:
  DebugComponent(std::string name, std::uint32_t base, ComponentIdentity identity)
      : name_(std::move(name)), base_(base), identity_(identity) {}

  std::string name() const override { return name_; }
  std::uint32_t base() const override { return base_; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes) override;
  bool implements(std::uint32_t offset) const override;
  bool holdsBetweenEvents(std::uint32_t) const override { return true; }

 protected:
  virtual bool implementsRegister(std::uint32_t) const { return false; }
  virtual std::uint32_t readRegister(std::uint32_t) const { return 0; }
  virtual void writeRegister(std::uint32_t, std::uint32_t) {}

 private:
  std::string name_;
  std::uint32_t base_;
  ComponentIdentity identity_;
};

// The stimulus ports: a write reaches the listener when TRCENA, TCR.ITMENA and the port's TER
// bit are set; a read answers 1 (the FIFO always has room). TER, TPR and TCR take the
// program's writes only once the lock access register has been given its key (a debugger's
// writes pass the lock, as on the chip); every reset but power-on leaves them.
class ItmModel final : public DebugComponent {
 public:
  // The port, the bytes written (1, 2 or 4 by the store's size) and when.
  using Listener = std::function<void(unsigned port, std::uint32_t value, unsigned bytes, Cycle cycle)>;
  ItmModel(const CoreDebugModel& coreDebug, VirtualClock& clock);
  void onStimulus(Listener listener) { listener_ = std::move(listener); }
  // Tells the program's accesses from a debugger's.
  void setProcessorAccess(std::function<bool()> fromProcessor) { fromProcessor_ = std::move(fromProcessor); }
  void write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes) override;
  void save(StateWriter& out) const override;
  void restore(StateReader& in) override;

 protected:
  bool implementsRegister(std::uint32_t offset) const override;
  std::uint32_t readRegister(std::uint32_t offset) const override;
  void writeRegister(std::uint32_t offset, std::uint32_t value) override;

 private:
  const CoreDebugModel& coreDebug_;
  VirtualClock& clock_;
  Listener listener_;
  std::function<bool()> fromProcessor_;
  std::uint32_t ter_ = 0, tpr_ = 0, tcr_ = 0;
  bool locked_ = true;
};

// What the DWT counts, as the core's cycle model gives it.
struct CoreCounters {
  std::function<Cycle(std::uint32_t address)> accessCycle;  // the accessing instruction's start
  std::function<Cycle()> sleepCycles;
  std::function<Cycle()> exceptionCycles;
};

// DWT_CTRL (NUMCOMP says four comparators; the enables are kept as written) and the counters
// the cycle model gives exactly: CYCCNT, EXCCNT (entry, return and tail-chain cycles),
// SLEEPCNT (cycles asleep) and FOLDCNT (no instruction is folded). Each runs while TRCENA and
// its enable in CTRL are set; the 8-bit ones wrap. A reset of the board clears them.
class DwtModel final : public DebugComponent {
 public:
  explicit DwtModel(CoreDebugModel& coreDebug);
  void connect(CoreCounters counters);
  void reset();
  bool holdsBetweenEvents(std::uint32_t offset) const override;
  void save(StateWriter& out) const override;
  void restore(StateReader& in) override;

 protected:
  bool implementsRegister(std::uint32_t offset) const override;
  std::uint32_t readRegister(std::uint32_t offset) const override;
  void writeRegister(std::uint32_t offset, std::uint32_t value) override;

 private:
  enum Counter : unsigned { kCycles, kExceptions, kSleep, kCounters };
  // A count that follows its source while it runs.
  struct Count {
    std::uint64_t base = 0, from = 0;
    bool running = false;
    std::uint64_t at(std::uint64_t source) const { return base + (running ? source - from : 0); }
  };
  std::uint64_t source(Counter counter, std::uint32_t offset) const;
  bool runs(Counter counter) const;
  void restart(Counter counter, std::uint32_t offset, std::optional<std::uint64_t> value);
  void restartAll(std::uint32_t offset);

  CoreDebugModel& coreDebug_;
  CoreCounters counters_;
  std::uint32_t ctrl_ = 0;
  std::uint8_t folded_ = 0;
  Count counts_[kCounters];
};

// FP_CTRL: six code and two literal comparators, and the unit's enable.
class FpbModel final : public DebugComponent {
 public:
  FpbModel();
  void save(StateWriter& out) const override;
  void restore(StateReader& in) override;

 protected:
  bool implementsRegister(std::uint32_t offset) const override { return offset == tm4c123::fpb::CTRL; }
  std::uint32_t readRegister(std::uint32_t offset) const override;
  void writeRegister(std::uint32_t offset, std::uint32_t value) override;

 private:
  bool enabled_ = false;
};

// Its identification alone: how a debugger walking the ROM table finds it.
class TpiuModel final : public DebugComponent {
 public:
  TpiuModel();
  // Identification alone: nothing to keep.
  void save(StateWriter&) const override {}
  void restore(StateReader&) override {}
};

// The entries (SCS, DWT, FPB, ITM, TPIU, and the ETM marked absent) and MEMTYPE.
class RomTableModel final : public DebugComponent {
 public:
  RomTableModel();
  // Identification alone: nothing to keep.
  void save(StateWriter&) const override {}
  void restore(StateReader&) override {}

 protected:
  bool implementsRegister(std::uint32_t offset) const override;
  std::uint32_t readRegister(std::uint32_t offset) const override;
};

}  // namespace sim
