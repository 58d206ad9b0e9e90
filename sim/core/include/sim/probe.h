// What a search through the board's past looks at while the processor runs, without stopping
// it: the instructions at some addresses (or every one), data accesses, the blocks it starts.
// A probe changes nothing the processor does, so a replay with one runs as the run it repeats.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/virtual_clock.h"
#include "sim/watch.h"

namespace sim {

struct WatchRange {
  WatchKind kind;
  std::uint32_t address;
  std::uint32_t length;
  auto operator<=>(const WatchRange&) const = default;
};

struct ProbeRequest {
  std::vector<std::uint32_t> instructions;  // these addresses, each time one is about to execute
  std::vector<WatchRange> watches;          // an access, told with the instruction making it
  bool everyInstruction = false;
  bool blocks = false;  // each block's start (cheap: no per-instruction hook)
};

// A point between instructions: the one at `pc` is about to execute with the clock at `cycle`
// and `instructions` retired. `blockCycle` and `blockInstructions` are where the block holding
// it began: a run that ends there stops right before it. A block's start is told before its
// refill is charged.
struct Boundary {
  Cycle cycle = 0;
  std::uint64_t instructions = 0;
  std::uint32_t pc = 0;
  Cycle blockCycle = 0;
  std::uint64_t blockInstructions = 0;
  std::optional<WatchHit> watch;  // the access this instruction makes
};

using ProbeListener = std::function<void(const Boundary&)>;

}  // namespace sim
