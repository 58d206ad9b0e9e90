// A memory-mapped peripheral of the modelled TM4C123: one 4 KiB register window, registers in,
// events out, time from the one VirtualClock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/board_state.h"
#include "sim/clock_gate.h"
#include "sim/virtual_clock.h"

namespace sim {

// The NVIC side of an interrupt line, as a peripheral sees it.
class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  // Level-sensitive, as the TM4C123's peripheral lines are: pending while asserted.
  virtual void setLevel(unsigned interruptNumber, bool asserted) = 0;
};

// The byte lanes a store writes, bit n for bits 8n+7..8n of the word.
using ByteEnables = std::uint8_t;
inline constexpr ByteEnables kWholeWord = 0xF;

// The bits of a word that the enabled lanes cover.
constexpr std::uint32_t laneBits(ByteEnables lanes) {
  // Each enable moves to the low bit of its byte, and the multiply fills the byte.
  const std::uint32_t lowBits = (lanes & 1u) | (lanes & 2u) << 7 | (lanes & 4u) << 14 | (lanes & 8u) << 21;
  return lowBits * 0xFFu;
}

// One peripheral's interrupt output wired to its NVIC input. It tells the NVIC only about
// changes, so a model may set it after every access.
class InterruptLine {
 public:
  InterruptLine(InterruptSink& sink, unsigned interruptNumber) : sink_(sink), number_(interruptNumber) {}
  void set(bool asserted) {
    if (asserted == asserted_) return;
    asserted_ = asserted;
    sink_.setLevel(number_, asserted);
  }
  void raise() { set(true); }
  void lower() { set(false); }
  bool asserted() const { return asserted_; }
  // From a snapshot, which holds the NVIC's side of the line too: nothing is told.
  void restore(bool asserted) { asserted_ = asserted; }
  unsigned interruptNumber() const { return number_; }

 private:
  InterruptSink& sink_;
  unsigned number_;
  bool asserted_ = false;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::string name() const = 0;
  virtual std::uint32_t base() const = 0;
  // nullopt for blocks that are always clocked (system control itself).
  virtual std::optional<ClockGate> gate() const { return std::nullopt; }
  // Accesses at a word-aligned offset inside the 4 KiB window. A load always reads the whole
  // word (the bus picks the lanes it wants). A store carries its bytes in their lanes, the
  // lanes it leaves out zero; each model decides whether those keep their old contents.
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  // What `read` would return, without its side effects: a debugger's look at a register must
  // not pop a FIFO or clear a flag. Models whose reads change state override it.
  virtual std::uint32_t peek(std::uint32_t offset) { return read(offset); }
  virtual void write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes) = 0;
  // Whether the word at `offset` is a register this model gives meaning to; the others read
  // 0 and ignore writes, and the bus counts the accesses that reach them.
  virtual bool implements(std::uint32_t offset) const = 0;
  // True when reading `offset` changes nothing and its value changes only on a write or at the
  // time of one of this model's scheduled events (also when a later read catches that up): a
  // loop that polls it cannot see a change before that event, so the core may skip to it.
  virtual bool holdsBetweenEvents(std::uint32_t offset) const {
    (void)offset;
    return false;
  }
  // True when something off the chip (a button, a receive line) can change its registers at any
  // moment, with no event scheduled beforehand.
  virtual bool hasOutsideInputs() const { return false; }
  // Everything that decides what the model does next, registers and pending events alike. No
  // default: a model cannot join the board without saying what its state is. restore() cancels
  // the model's own events and schedules them again, under the ids they had, from what it read.
  virtual void save(StateWriter& out) const = 0;
  virtual void restore(StateReader& in) = 0;
};

inline constexpr std::uint32_t kPeripheralWindow = 0x1000;

}  // namespace sim
