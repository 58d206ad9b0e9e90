#include "sim/call_trace.h"

#include <algorithm>

#include "sim/rom_image.h"
#include "sim/thumb_code.h"

namespace sim::trace {
namespace {

constexpr std::size_t kLongestBlock = 4096;
constexpr std::uint32_t kSramBase = 0x20000000;  // the ROM's window ends here

std::uint64_t blockKey(std::uint32_t address, std::uint32_t size) {
  return (std::uint64_t{address} << 32) | size;
}

}  // namespace

CallTrace::CallTrace(Simulator& simulator, const DebugInfo& info, bool calls)
    : simulator_(simulator), info_(info), calls_(calls) {
  for (const CodeFunction& f : info.functions()) addFunction(f.name, f.address);
  unknown_ = addFunction("(code without a symbol)", 0);
  romCode_ = addFunction("(device ROM code)", 0);
  entry_ = addFunction("[exception entry]", 0);
  tailChain_ = addFunction("[exception tail-chain]", 0);
  return_ = addFunction("[exception return]", 0);
  nodes_.push_back(Node{unknown_, kNoNode, 0, 0, 0, 0, {}});
  center_ = 0;
  begin_ = lastCycle_ = simulator.now();
  lastInstructions_ = simulator.instructions();
  pendingBranch_.assign(1, 0);
  simulator.addObserver(*this);
  simulator.addExecutionObserver(*this);
}

CallTrace::~CallTrace() {
  simulator_.removeExecutionObserver(*this);
  simulator_.removeObserver(*this);
}

FunctionId CallTrace::addFunction(std::string name, std::uint32_t address, bool exception) {
  functions_.push_back({std::move(name), address, exception});
  costs_.emplace_back();
  active_.push_back(0);
  return static_cast<FunctionId>(functions_.size() - 1);
}

FunctionId CallTrace::functionOf(std::uint32_t address) const {
  const auto index = info_.functionAt(address);
  if (index) return static_cast<FunctionId>(*index);
  return address >= rom_image::kBase && address < kSramBase ? romCode_ : unknown_;
}

std::optional<FunctionId> CallTrace::functionNamed(std::string_view name) const {
  for (FunctionId id = 0; id < functions_.size(); ++id) {
    if (functions_[id].name == name) return id;
  }
  return std::nullopt;
}

inline std::uint32_t CallTrace::blockAt(std::uint32_t address, std::uint32_t size) {
  const std::uint64_t key = blockKey(address, size);
  RecentBlock& recent = recentBlocks_[(address >> 1) & (kRecentBlocks - 1)];
  if (recent.key != key) recent = {key, indexBlock(address, size)};
  return recent.index;
}

// Decoded and priced once: the model's price of the whole block, and what ends it.
std::uint32_t CallTrace::indexBlock(std::uint32_t address, std::uint32_t size) {
  const auto [it, added] = blockIndex_.try_emplace(blockKey(address, size), static_cast<std::uint32_t>(blocks_.size()));
  if (!added) return it->second;
  std::vector<std::uint8_t> code(std::min<std::size_t>(size, kLongestBlock));
  code.resize(simulator_.peek(address, code));
  const CodePrice price = priceThumbCode(code);
  BlockRecord block;
  block.address = address;
  block.size = size;
  block.priceCycles = price.cycles;
  block.priceInstructions = price.instructions;
  block.function = functionOf(address);
  const auto instructions = decodeThumb(code, address);
  if (!instructions.empty()) {
    const ThumbInstruction& last = instructions.back();
    if (last.call) {
      block.callReturn = last.address + last.size;
      block.callSite = last.address;
    }
    if (last.branchTarget && !last.condition) {
      block.branchAt = last.address;
      block.branchTarget = *last.branchTarget;
    }
  }
  blocks_.push_back(block);
  return it->second;
}

void CallTrace::charge(Cycle cycle) {
  if (cycle < lastCycle_) {  // a debugger's stop gave back cycles charged ahead
    lastCycle_ = cycle;
    return;
  }
  const Cycle spent = cycle - lastCycle_;
  nodes_[center_].self += spent;
  if (centerBlock_ != 0) blocks_[centerBlock_ - 1].cycles += spent;
  lastCycle_ = cycle;
}

void CallTrace::onBlock(std::uint32_t address, std::uint32_t size, Cycle cycle, std::uint64_t instructions) {
  charge(cycle);
  bool ran = true;
  if (lastBlock_ != 0) {
    BlockRecord& last = blocks_[lastBlock_ - 1];
    const std::uint64_t retired = instructions - lastInstructions_;
    // Mostly one pass; a skipped loop's passes are counted by dividing.
    if (retired == last.priceInstructions) {
      ++last.executions;
    } else if (last.priceInstructions != 0) {
      last.executions += retired / last.priceInstructions;
    }
    ran = retired != 0;
  }
  lastInstructions_ = instructions;
  const std::uint32_t index = blockAt(address, size);
  // A block the core declined to run comes again from the same state: it was followed once.
  const bool again = !ran && lastBlock_ == index + 1;
  lastBlock_ = centerBlock_ = index + 1;
  if (returning_) {
    returning_ = false;
    if (calls_) pop(cycle);
    depth_ = depth_ > 0 ? depth_ - 1 : 0;
  }
  if (!again) {
    resolveBranch(address);
    if (calls_) {
      static const BlockRecord kNoBlock;
      const std::uint32_t previous = pendingBranch_[depth_];
      follow(previous != 0 ? blocks_[previous - 1] : kNoBlock, address, blocks_[index].function);
    }
    pendingBranch_[depth_] = index + 1;
  }
  center_ = calls_ ? top() : 0;
  if (center_ == kNoNode) center_ = 0;
}

// The block begun last in this context (an exception's handler has its own) may end in a
// conditional branch: where the next one starts says which way it went.
void CallTrace::resolveBranch(std::uint32_t address) {
  const std::uint32_t previous = pendingBranch_[depth_];
  if (previous == 0) return;
  BlockRecord& block = blocks_[previous - 1];
  if (block.branchAt == 0) return;
  if (address == block.branchTarget) {
    ++block.taken;
  } else if (address == block.address + block.size) {
    ++block.notTaken;
  }
}

void CallTrace::follow(const BlockRecord& previous, std::uint32_t address, FunctionId function) {
  const Cycle now = lastCycle_;
  // A return: to an address a call on the stack left, above the innermost exception.
  bool returned = false;
  for (std::size_t i = stack_.size(); i-- > 0 && !returned;) {
    if (stack_[i].exception) break;
    if (stack_[i].returnAddress == address) {
      while (stack_.size() > i) pop(now);
      returned = true;
    }
  }
  if (!returned && previous.callReturn != 0 && address != previous.callReturn) {
    push(function, previous.callReturn, previous.callSite, now);
    return;
  }
  if (stack_.empty() || stack_.back().exception) {
    push(function, 0, 0, now);
    return;
  }
  // A branch into another function: a tail call, which returns where its caller would.
  if (stack_.back().function != function) {
    const Frame replaced = stack_.back();
    pop(now);
    push(function, replaced.returnAddress, 0, now);
  }
}

NodeId CallTrace::child(NodeId parent, FunctionId function, std::uint32_t callSite) {
  for (NodeId id : nodes_[parent].children) {
    if (nodes_[id].function == function) return id;
  }
  const auto id = static_cast<NodeId>(nodes_.size());
  nodes_.push_back(Node{function, parent, callSite, 0, 0, 0, {}});
  nodes_[parent].children.push_back(id);
  return id;
}

void CallTrace::push(FunctionId function, std::uint32_t returnAddress, std::uint32_t callSite, Cycle at) {
  const NodeId parent = stack_.empty() ? 0 : top();
  const NodeId node = child(parent, function, callSite);
  ++nodes_[node].calls;
  ++active_[function];
  const unsigned track = stack_.empty() ? 0 : stack_.back().track;
  stack_.push_back({node, returnAddress, at, track, function, functions_[function].exception});
}

void CallTrace::pop(Cycle at) {
  if (stack_.empty()) return;
  const Frame frame = stack_.back();
  stack_.pop_back();
  Node& node = nodes_[frame.node];
  const Cycle spent = at - frame.begin;
  node.inclusive += spent;
  --active_[node.function];
  CallCosts& costs = costs_[node.function];
  ++costs.calls;
  if (spent > costs.maxInclusive || costs.calls == 1) {
    costs.maxInclusive = spent;
    costs.maxCall = costs.calls;
    costs.maxAt = frame.begin;
  }
  if (spent < costs.minInclusive) {
    costs.minInclusive = spent;
    costs.minCall = costs.calls;
    costs.minAt = frame.begin;
  }
  if (listener_ != nullptr)
    listener_->onFrame({node.function, frame.begin, at, static_cast<unsigned>(stack_.size()), frame.track});
}

FunctionId CallTrace::exceptionFunction(const HandlerEvent& event) {
  const auto [it, added] = exceptionFunctions_.try_emplace(event.exception, 0);
  if (added) it->second = addFunction("[" + std::string(event.name) + " exception]", 0, true);
  return it->second;
}

// An entry opens the exception's frame with its entry (or tail-chain) cycles; a return
// closes the handler's frames and charges the return to the exception's frame, which ends
// at the next block or gives way to the handler chained after it.
void CallTrace::onHandler(const HandlerEvent& event) {
  charge(event.cycle);
  centerBlock_ = 0;
  if (event.entry) {
    if (returning_) {
      returning_ = false;
      if (calls_) pop(event.cycle);
    } else {
      ++depth_;
    }
    if (pendingBranch_.size() <= depth_) pendingBranch_.resize(depth_ + 1);
    pendingBranch_[depth_] = 0;
    if (!calls_) return;
    push(exceptionFunction(event), 0, 0, event.cycle);
    stack_.back().track = event.exception;
    center_ = child(top(), event.tailChain ? tailChain_ : entry_, 0);
    ++nodes_[center_].calls;
    return;
  }
  returning_ = true;
  if (!calls_) return;
  while (!stack_.empty() && !stack_.back().exception) pop(event.cycle);
  if (stack_.empty()) return;
  center_ = child(top(), return_, 0);
  ++nodes_[center_].calls;
}

void CallTrace::onBoardReset(Cycle cycle) {
  charge(cycle);
  while (!stack_.empty()) pop(cycle);
  center_ = 0;
  centerBlock_ = 0;
  returning_ = false;
  depth_ = 0;
  pendingBranch_.assign(1, 0);
}

void CallTrace::finish() {
  charge(simulator_.now());
  if (lastBlock_ != 0) {
    BlockRecord& last = blocks_[lastBlock_ - 1];
    const std::uint64_t retired = simulator_.instructions() - lastInstructions_;
    if (last.priceInstructions != 0) last.executions += retired / last.priceInstructions;
    lastBlock_ = 0;
    lastInstructions_ = simulator_.instructions();
  }
  while (!stack_.empty()) pop(lastCycle_);
  total_ = lastCycle_ - begin_;
}

std::vector<Cycle> CallTrace::selfByFunction() const {
  std::vector<Cycle> self(functions_.size());
  for (const Node& node : nodes_) self[node.function] += node.self;
  return self;
}

}  // namespace sim::trace
