#include "sim/block_costs.h"

#include <algorithm>

#include "sim/thumb_code.h"

namespace sim::trace {
namespace {

std::vector<std::uint8_t> codeOf(const BlockRecord& block, Simulator& simulator) {
  std::vector<std::uint8_t> code(block.size);
  code.resize(simulator.peek(block.address, code));
  return code;
}

}  // namespace

std::vector<std::uint32_t> instructionAddresses(const BlockRecord& block, Simulator& simulator) {
  std::vector<std::uint32_t> addresses;
  for (const ThumbInstruction& insn : decodeThumb(codeOf(block, simulator), block.address))
    addresses.push_back(insn.address);
  return addresses;
}

std::vector<InstructionCost> instructionCosts(const BlockRecord& block, Simulator& simulator) {
  const std::vector<std::uint8_t> code = codeOf(block, simulator);
  std::vector<InstructionCost> costs;
  std::uint32_t before = 0;
  Cycle priced = 0;
  for (const ThumbInstruction& insn : decodeThumb(code, block.address)) {
    const std::size_t end = insn.address - block.address + insn.size;
    const std::uint32_t upTo = priceThumbCode(std::span(code).first(end)).cycles;
    const Cycle share = Cycle{upTo - std::min(upTo, before)} * block.executions;
    costs.push_back({insn.address, share});
    priced += share;
    before = upTo;
  }
  if (costs.empty()) return {{block.address, block.cycles}};
  // A pass pipelined with the block before it costs less than its price: taken from the
  // largest shares so that none goes below zero.
  if (block.cycles >= priced) {
    costs.back().cycles += block.cycles - priced;
  } else {
    Cycle excess = priced - block.cycles;
    std::vector<std::size_t> order(costs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return costs[a].cycles > costs[b].cycles; });
    for (std::size_t i : order) {
      const Cycle taken = std::min(excess, costs[i].cycles);
      costs[i].cycles -= taken;
      excess -= taken;
    }
  }
  return costs;
}

}  // namespace sim::trace
