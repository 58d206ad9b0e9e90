// A block's cycles shared among its instructions: each gets its price in the cycle model
// (what the block costs with it less what it costs without it) for every pass, and what the
// passes cost beyond their prices (a branch's refill, a load pipelined with the block before)
// goes to the last instruction, the branch. The shares add up to the block's cycles.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/call_trace.h"

namespace sim::trace {

struct InstructionCost {
  std::uint32_t address;
  Cycle cycles;
};

std::vector<InstructionCost> instructionCosts(const BlockRecord& block, Simulator& simulator);
// Where each instruction of the block begins.
std::vector<std::uint32_t> instructionAddresses(const BlockRecord& block, Simulator& simulator);

}  // namespace sim::trace
