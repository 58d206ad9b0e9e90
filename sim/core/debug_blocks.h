// The Cortex-M4's debug blocks as a debugger (or the program) reads them: core debug (DHCSR,
// DEMCR, inside the system control space), the ITM, DWT and FPB with their identification and
// what they report of themselves, the TPIU's identification, and the ROM table that lists them.
//
// Each block is its own model so that what it counts or traces can be added in its class:
// the DWT's cycle counter and the ITM's stimulus ports are not modelled yet (they read 0 and
// are counted as unmodelled, as every unimplemented register is). The comparators a debugger
// sets are the engine's breakpoints and watchpoints, not these registers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "chip/tm4c123_registers.h"
#include "sim/peripheral.h"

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

 private:
  bool attached_ = false, halted_ = false, maskInterrupts_ = false, lockedUp_ = false, sleeping_ = false;
  std::uint32_t demcr_ = 0;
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

// Trace enables, privilege and control kept as written.
class ItmModel final : public DebugComponent {
 public:
  ItmModel();
  void save(StateWriter& out) const override;
  void restore(StateReader& in) override;

 protected:
  bool implementsRegister(std::uint32_t offset) const override;
  std::uint32_t readRegister(std::uint32_t offset) const override;
  void writeRegister(std::uint32_t offset, std::uint32_t value) override;

 private:
  std::uint32_t ter_ = 0, tpr_ = 0, tcr_ = 0;
};

// DWT_CTRL: NUMCOMP says four comparators; its enables are kept as written.
class DwtModel final : public DebugComponent {
 public:
  DwtModel();
  void save(StateWriter& out) const override;
  void restore(StateReader& in) override;

 protected:
  bool implementsRegister(std::uint32_t offset) const override { return offset == tm4c123::dwt::CTRL; }
  std::uint32_t readRegister(std::uint32_t offset) const override;
  void writeRegister(std::uint32_t offset, std::uint32_t value) override;

 private:
  std::uint32_t ctrl_ = 0;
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
