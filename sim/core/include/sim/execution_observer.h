// What a profile or a coverage record needs of the processor as it runs, below the board's
// own events: every block of code it starts, the instructions it asks to see, and PRIMASK.
// The core calls an observer only while one is set; without one its hot path is as before.
#pragma once

#include <cstdint>
#include <span>

#include "sim/virtual_clock.h"

namespace sim {

class ExecutionObserver {
 public:
  virtual ~ExecutionObserver() = default;
  // A block of `size` bytes at `address` is about to run, at `cycle` and after `instructions`
  // retired, before any of its own cycles are charged. Everything the clock and the count gain
  // until the next event (refill, skipped passes of a wait loop) is this block's. A block the
  // core then declines to run (a stop before it) retires nothing and comes again.
  virtual void onBlock(std::uint32_t address, std::uint32_t size, Cycle cycle, std::uint64_t instructions) = 0;
  // An instruction watched with watchInstructions is about to execute with these APSR flags.
  virtual void onInstruction(std::uint32_t address, std::uint32_t apsr) { (void)address, (void)apsr; }
  // PRIMASK changed, as the core noticed it at a block boundary.
  virtual void onMask(bool masked, Cycle cycle) { (void)masked, (void)cycle; }
};

// The model's price of a run of Thumb code: what the clock charges for it in one block,
// without the refill of a branch into it, and the instructions it retires.
struct CodePrice {
  std::uint32_t cycles;
  std::uint32_t instructions;
};
CodePrice priceThumbCode(std::span<const std::uint8_t> code);

}  // namespace sim
