// What the GDB server needs from the thing it debugs. The protocol side (framing, commands,
// the socket) knows only this interface; the simulator implements it, and the unit tests
// implement it with a small fake.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/watch.h"
#include "target_description.h"

namespace sim::gdb {

// Z0 asks for a breakpoint instruction in memory, Z1 for a comparator of the debug unit.
enum class BreakKind { Software, Hardware };

// POSIX signal numbers as gdb's stop replies carry them.
inline constexpr int kSigInt = 2;
inline constexpr int kSigTrap = 5;
inline constexpr int kSigSegv = 11;

struct StopEvent {
  int signal = kSigTrap;
  using Watch = WatchHit;
  std::optional<Watch> watch;
  std::string cause;  // what a person reads with `monitor cause`; empty for plain stops
  std::optional<int> exitStatus = std::nullopt;  // the program ended (semihosting exit)
  bool historyBegins = false;  // a move back reached the oldest point the target keeps
};

// The reverse moves go back through what the target keeps of its past; they always stop.
enum class Resume { Continue, Step, ReverseStep, ReverseContinue };

// What the debugger holds the target in, for the debug registers a program can read.
enum class RunState { Detached, Halted, Running };

class DebugTarget {
 public:
  virtual ~DebugTarget() = default;

  virtual std::uint64_t readRegister(RegisterId id) = 0;
  virtual void writeRegister(RegisterId id, std::uint64_t value) = 0;
  // Reads without the side effects a processor's load would have (a FIFO is not popped).
  // Returns how many bytes from the start could be read; a hole ends the read.
  virtual std::size_t readMemory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  virtual bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;

  // The memory map gdb is given: where flash is (and its erase block), RAM, ROM, registers.
  virtual std::vector<MemoryRegion> memoryMap() const = 0;

  // Refusing an insertion (false) is how a target says its comparators are all in use.
  virtual bool setBreakpoint(BreakKind kind, std::uint32_t address, bool insert) = 0;
  virtual bool setWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length, bool insert) = 0;
  virtual void clearBreakpointsAndWatchpoints() = 0;

  // Executes for at most `budget` (target time units, cycles for the simulator), or one
  // instruction for a step. Returns the stop, or nullopt when the budget ran out first (a
  // step that returns nullopt left the target running, as a probe may).
  virtual std::optional<StopEvent> resume(Resume how, std::uint64_t budget) = 0;
  // Why the target stands still now (a fault that parked it, or just halted).
  virtual StopEvent haltReason() = 0;
  // The server tells the target whenever a debugger attaches, halts it, lets it run or leaves.
  virtual void runStateChanged(RunState state) = 0;
  // A reset of the whole board, the processor held at its reset vector or let run; returns
  // what the target adds to the probe's report of it ("" for nothing).
  virtual std::string resetBoard(bool halt) = 0;
  // Whether the target keeps a past to run back through (Resume::ReverseStep, ReverseContinue).
  virtual bool reversible() const { return false; }
  // The target's name as the debug probe's messages give it ("tm4c123gh6pm.cpu").
  virtual std::string name() const = 0;

  // `monitor` commands; the reply is the text gdb prints. nullopt for an unknown command.
  virtual std::optional<std::string> monitor(std::string_view command) = 0;
};

}  // namespace sim::gdb
