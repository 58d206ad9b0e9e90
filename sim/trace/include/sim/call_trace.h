// Where a run's cycles went, from the processor's blocks and the board's handler events: every
// cycle charged to the block that spent it (a branch's refill and a skipped wait loop's passes
// to the block they belong to, an exception's entry, tail-chain and return to pseudo-frames of
// the exception), and a shadow call stack that makes the calling-context tree: a call is a
// block ending in BL or BLX, a return a block at a return address on the stack, an exception
// its own frame on top of what it interrupted. Nothing is left out: the self cycles of all the
// nodes add up to the cycles the run took since the trace began.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/debug_info.h"
#include "sim/simulator.h"

namespace sim::trace {

using FunctionId = std::uint32_t;
using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = ~NodeId{0};

struct Function {
  std::string name;
  std::uint32_t address = 0;  // of its code; 0 for a pseudo-function
  bool exception = false;     // an exception's frame
};

// One calling context: a function as reached through its parent's context.
struct Node {
  FunctionId function;
  NodeId parent;
  std::uint32_t callSite = 0;  // the call's address, in the parent (0 when none)
  Cycle self = 0;
  Cycle inclusive = 0;  // of the calls that have returned, and of the open ones once finished
  std::uint64_t calls = 0;
  std::vector<NodeId> children;
};

// A block of code as run: the cycles charged to it, how often it ran whole.
struct BlockRecord {
  std::uint32_t address = 0, size = 0;
  std::uint32_t priceCycles = 0, priceInstructions = 0;  // the model's, for one pass
  Cycle cycles = 0;
  std::uint64_t executions = 0;
  FunctionId function = 0;
  std::uint32_t callReturn = 0;  // after a BL/BLX at its end: the return address
  std::uint32_t callSite = 0;
  std::uint32_t branchAt = 0, branchTarget = 0;  // a conditional branch at its end
  std::uint64_t taken = 0, notTaken = 0;
};

// Per function, over its calls that have returned.
struct CallCosts {
  std::uint64_t calls = 0;
  Cycle maxInclusive = 0, minInclusive = ~Cycle{0};
  std::uint64_t maxCall = 0, minCall = 0;  // which call (from 1)
  Cycle maxAt = 0, minAt = 0;              // when it began
};

struct FrameSpan {
  FunctionId function;
  Cycle begin, end;
  unsigned depth;  // frames below it
  unsigned track;  // 0: thread mode; else the exception number of the handler it runs in
};

class CallTrace final : public ExecutionObserver, public BoardObserver {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void onFrame(const FrameSpan& span) = 0;
    virtual void onMask(bool masked, Cycle cycle) { (void)masked, (void)cycle; }
  };

  // `calls` false: blocks and branches only (coverage), no call stack.
  CallTrace(Simulator& simulator, const DebugInfo& info, bool calls);
  ~CallTrace() override;
  CallTrace(const CallTrace&) = delete;
  CallTrace& operator=(const CallTrace&) = delete;
  void setListener(Listener* listener) { listener_ = listener; }

  // Charges what ran up to now and closes the open frames: call once, at the run's end.
  void finish();

  const std::vector<Function>& functions() const { return functions_; }
  const std::vector<Node>& nodes() const { return nodes_; }
  const std::vector<BlockRecord>& blocks() const { return blocks_; }
  const std::vector<CallCosts>& callCosts() const { return costs_; }
  std::vector<Cycle> selfByFunction() const;
  Cycle total() const { return total_; }
  Cycle begin() const { return begin_; }
  std::optional<FunctionId> functionNamed(std::string_view name) const;

  void onBlock(std::uint32_t address, std::uint32_t size, Cycle cycle, std::uint64_t instructions) override;
  void onHandler(const HandlerEvent& event) override;
  // The processor starts again from its reset vector: every open frame ends here.
  void onBoardReset(Cycle cycle) override;
  void onMask(bool masked, Cycle cycle) override {
    if (listener_ != nullptr) listener_->onMask(masked, cycle);
  }

 private:
  struct Frame {
    NodeId node;
    std::uint32_t returnAddress;  // 0: none (a root, a handler, an exception)
    Cycle begin;
    unsigned track;
    FunctionId function;  // the node's, kept here for the look at every block
    bool exception;       // the function's
  };
  // The blocks seen last, by address: most blocks are found here without hashing.
  struct RecentBlock {
    std::uint64_t key = 0;  // no block's: a block has a size
    std::uint32_t index = 0;
  };
  static constexpr std::size_t kRecentBlocks = 1 << 12;  // a power of two

  Simulator& simulator_;
  const DebugInfo& info_;
  bool calls_;
  Listener* listener_ = nullptr;
  std::vector<Function> functions_;
  std::vector<Node> nodes_;
  std::vector<CallCosts> costs_;
  std::vector<unsigned> active_;  // open frames per function
  std::vector<BlockRecord> blocks_;
  std::unordered_map<std::uint64_t, std::uint32_t> blockIndex_;
  std::vector<RecentBlock> recentBlocks_ = std::vector<RecentBlock>(kRecentBlocks);
  std::unordered_map<unsigned, FunctionId> exceptionFunctions_;
  std::vector<Frame> stack_;
  std::vector<std::uint32_t> pendingBranch_;  // by exception depth: block index + 1, 0 none
  FunctionId unknown_, romCode_, entry_, tailChain_, return_;
  NodeId center_ = kNoNode;        // charged for the cycles since lastCycle_
  std::uint32_t centerBlock_ = 0;  // index + 1, 0 none
  std::uint32_t lastBlock_ = 0;    // index + 1 of the block begun last, for its executions
  std::uint64_t lastInstructions_ = 0;
  Cycle lastCycle_ = 0, begin_ = 0, total_ = 0;
  bool returning_ = false;  // a handler returned; its exception's frame ends at the next block
  unsigned depth_ = 0;      // exceptions active

  FunctionId addFunction(std::string name, std::uint32_t address, bool exception = false);
  FunctionId functionOf(std::uint32_t address) const;
  std::uint32_t blockAt(std::uint32_t address, std::uint32_t size);
  std::uint32_t indexBlock(std::uint32_t address, std::uint32_t size);  // decoded on its first pass
  void charge(Cycle cycle);
  void follow(const BlockRecord& previous, std::uint32_t address, FunctionId function);
  void resolveBranch(std::uint32_t address);
  NodeId child(NodeId parent, FunctionId function, std::uint32_t callSite);
  void push(FunctionId function, std::uint32_t returnAddress, std::uint32_t callSite, Cycle at);
  void pop(Cycle at);
  FunctionId exceptionFunction(const HandlerEvent& event);
  NodeId top() const { return stack_.empty() ? kNoNode : stack_.back().node; }
};

}  // namespace sim::trace
