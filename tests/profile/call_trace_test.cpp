// The call trace on a hand-made program of known cost: every function's self cycles as the
// cycle model prices its instructions, nothing left out, an interrupt as a frame of its own.
#include <gtest/gtest.h>

#include <numeric>

#include "sim/call_trace.h"
#include "sim/simulator.h"

namespace {

using sim::trace::CallTrace;
using sim::trace::DebugInfo;

const std::string kProgram = std::string(SIM_TEST_PROGRAMS) + "/profile.elf";

struct Traced {
  sim::Simulator simulator;
  DebugInfo info = DebugInfo::read(kProgram);
  std::optional<CallTrace> trace;
  // `resetInHandler`: the board is reset as the handler begins, then runs again.
  explicit Traced(bool resetInHandler = false) {
    simulator.loadElf(kProgram);
    trace.emplace(simulator, info, true);
    if (resetInHandler) {
      simulator.runUntilPc(*simulator.symbol("Irq0Handler"), 20000);
      simulator.resetBoard();
    }
    simulator.runFor(20000);
    trace->finish();
  }
  sim::Cycle self(const std::string& name) const {
    return trace->selfByFunction()[*trace->functionNamed(name)];
  }
  // The node of `name` whose parent is `parent`'s.
  const sim::trace::Node* node(const std::string& name, const std::string& parent) const {
    for (const auto& n : trace->nodes()) {
      if (trace->functions()[n.function].name != name || n.parent == sim::trace::kNoNode) continue;
      if (trace->functions()[trace->nodes()[n.parent].function].name == parent) return &n;
    }
    return nullptr;
  }
};

TEST(CallTrace, SelfCyclesAreTheModelsPricesAndAddUpToTheRun) {
  const Traced run;
  // sum: the call's refill, then movs, adds, adds and bx at one cycle each.
  // countdown: refill, ldr (2), subs and bne; 999 more passes of subs, bne and the refill
  // that lands on them, then bx: every pass the core skipped is counted. The handler's fetch
  // is in the entry's cycles.
  const struct {
    const char* function;
    sim::Cycle self;
  } cases[] = {{"sum", 1 + 4}, {"countdown", 1 + 4 + 999 * 3 + 1}, {"Irq0Handler", 2}};
  for (const auto& c : cases) EXPECT_EQ(run.self(c.function), c.self) << c.function;
  const auto self = run.trace->selfByFunction();
  EXPECT_EQ(std::accumulate(self.begin(), self.end(), sim::Cycle{0}), run.simulator.now());
  EXPECT_EQ(run.trace->total(), run.simulator.now());
}

TEST(CallTrace, AnInterruptIsAFrameOnTopOfTheFunctionItInterrupted) {
  const Traced run;
  const auto* exception = run.node("[Irq0Handler exception]", "pending");
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(exception->calls, 1u);
  const auto* handler = run.node("Irq0Handler", "[Irq0Handler exception]");
  ASSERT_NE(handler, nullptr);
  const auto* entry = run.node("[exception entry]", "[Irq0Handler exception]");
  const auto* back = run.node("[exception return]", "[Irq0Handler exception]");
  ASSERT_TRUE(entry && back);
  EXPECT_EQ(entry->self, 12u);
  EXPECT_EQ(back->self, 12u);
  EXPECT_EQ(exception->inclusive, entry->self + handler->inclusive + back->self);
  const auto* pending = run.node("pending", "ResetISR");
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->calls, 1u);
  EXPECT_GT(pending->inclusive, exception->inclusive);
}

// A reset inside a handler: the program starts again from the root, not on top of the frames
// it left, and the handler it then takes is one exception deep.
TEST(CallTrace, ABoardResetStartsTheCallsAgainFromTheRoot) {
  const Traced run(true);
  EXPECT_EQ(run.node("ResetISR", "[Irq0Handler exception]"), nullptr);
  EXPECT_EQ(run.node("[Irq0Handler exception]", "Irq0Handler"), nullptr);
  const auto* pending = run.node("pending", "ResetISR");
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->calls, 2u);
  EXPECT_EQ(run.self("sum"), 2u * 5);
  EXPECT_EQ(run.trace->total(), run.simulator.now());
}

}  // namespace
