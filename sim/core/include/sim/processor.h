// What the processor core reports to the board above it: why a run stopped, where the image
// parked, how its stack and handlers fared, and what it did that the architecture leaves
// UNPREDICTABLE.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/virtual_clock.h"
#include "sim/watch.h"

namespace sim {

// The image cannot run: missing file, wrong kind of ELF, nothing at the vector table.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A name in the image's symbol table: where it is, the bytes it states, and whether it names
// code (its address without the Thumb bit) or data.
struct ImageSymbol {
  std::uint32_t address;
  std::uint32_t size;  // 0 when the symbol states none (a label, a linker script's symbol)
  bool function;
};

struct Parked {
  std::string handler;  // symbol of the handler that branches to itself
  std::string cause;    // e.g. "bus fault: write to flash at 0x00000100", "NMI"
  Cycle cycle;
};

// Breakpoint: before the instruction at a breakpoint executes. Watchpoint: after the
// instruction that made a watched access. Stepped: step() ran its instruction. Unmodelled:
// after the block that reached a register no model implements (strict runs). Stalled: a
// wait that nothing can end. Exited: the image's semihosting exit call, with its status.
// SemihostingFault: a semihosting call whose parameter block cannot be read or written; the
// processor stays at its bkpt.
enum class StopReason {
  TimeUp, ConditionMet, Parked, RomTrap, Breakpoint, Watchpoint, Stepped, Unmodelled, Stalled, Exited, SemihostingFault
};

struct RunResult {
  StopReason reason;
  Cycle cycle;
  std::string message;  // the report for Parked, RomTrap, Unmodelled, Stalled and SemihostingFault
  std::optional<WatchHit> watch = std::nullopt;
  std::optional<int> exitStatus = std::nullopt;
};

// The main stack as measured: painted at reset from its base up to the initial SP.
struct StackUse {
  std::uint32_t top;       // the initial SP
  std::uint32_t base;      // the lowest address it may use without reaching the image's data
  std::uint32_t lowWater;  // the lowest address written since reset
  std::uint32_t size() const { return top - base; }
  std::uint32_t used() const { return top - lowWater; }
};

// A condition the architecture leaves UNPREDICTABLE that the image brought about, resolved as
// the Cortex-M4 resolves it: its first occurrence and how often it came.
struct Unpredictable {
  std::string first;  // what happened and what the processor did about it
  Cycle firstCycle;
  std::uint64_t count;
};

// The processor's accesses to one offset that its peripheral does not implement: how many,
// and the first of them.
struct UnmodelledAccess {
  std::string peripheral;
  std::uint32_t offset;
  std::uint64_t count;
  bool write;     // of the first access
  unsigned size;  // bytes
  std::uint32_t pc;
  Cycle cycle;
};

struct HandlerStats {
  std::uint64_t entries = 0;
  Cycle cycles = 0;  // from entry to the exception return, preemptions included
};

struct HandlerEvent {
  unsigned exception;     // 16 + IRQ for interrupts
  std::string_view name;  // the handler's symbol, or the exception's name when it has none
  bool entry;             // true at entry (or tail-chain into it), false at its return
  Cycle cycle;            // before the entry's (or the return's) own cycles
  Cycle pendedAt = 0;     // at entry: when the exception became pending
  bool tailChain = false; // at entry: chained from the return of another handler
  Cycle entryCycles = 0;  // at entry: what the entry (or tail-chain) itself takes
  // From pend to the handler's first instruction.
  Cycle latency() const { return cycle + entryCycles - std::min(pendedAt, cycle); }
};

// "GPIOF offset 0x410, read of 4 bytes at PC 0x00000123 (PortInit)"; `function` may be "".
std::string describeUnmodelled(const UnmodelledAccess& access, std::string_view function);

}  // namespace sim
