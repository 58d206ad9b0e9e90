// The debugger's access to the core: breakpoints inside blocks, single steps, watchpoints,
// and the clock that counts only what ran.
#include <gtest/gtest.h>

#include "core_test_support.h"

namespace sim::test {
namespace {

constexpr std::uint32_t kCounter = 0x20000200;
constexpr Cycle kLimit = 10'000;

class Debugging : public testing::Test {
 protected:
  void SetUp() override { simulator.loadElf(programPath("debugging")); }
  std::uint32_t pc() const { return simulator.reg(UC_ARM_REG_PC) & ~1u; }
  std::uint32_t at(const char* name) const { return symbolOf(simulator, name) & ~1u; }

  Simulator simulator;
};

// Running to a breakpoint and stepping to the same instruction must agree on where the
// processor is and how much time has passed, wherever in a block the instruction lies.
TEST_F(Debugging, BreakpointInsideABlockAndStepsAgreeOnPcAndTime) {
  for (const char* label : {"midLoop", "afterStore", "afterLoad"}) {
    Simulator stepped;
    stepped.loadElf(programPath("debugging"));
    const std::uint32_t target = at(label);
    int steps = 0;
    while ((stepped.reg(UC_ARM_REG_PC) & ~1u) != target && steps < 100) {
      ASSERT_EQ(stepped.step().reason, StopReason::Stepped);
      ++steps;
    }
    ASSERT_LT(steps, 100) << label;

    Simulator broken;
    broken.loadElf(programPath("debugging"));
    ASSERT_TRUE(broken.addBreakpoint(target));
    const RunResult result = broken.runFor(kLimit);
    EXPECT_EQ(result.reason, StopReason::Breakpoint) << label;
    EXPECT_EQ(broken.reg(UC_ARM_REG_PC) & ~1u, target) << label;
    EXPECT_EQ(broken.now(), stepped.now()) << label;
    EXPECT_EQ(broken.instructions(), stepped.instructions()) << label;
    EXPECT_EQ(broken.reg(UC_ARM_REG_R5), stepped.reg(UC_ARM_REG_R5)) << label;
  }
}

TEST_F(Debugging, EachStepRunsOneInstructionAndTimeStandsStillBetween) {
  const Cycle before = simulator.now();
  const std::uint64_t executed = simulator.instructions();
  ASSERT_EQ(simulator.step().reason, StopReason::Stepped);
  EXPECT_EQ(simulator.instructions(), executed + 1);
  EXPECT_GT(simulator.now(), before);
  const Cycle afterStep = simulator.now();
  simulator.peek(kCounter, std::span<std::uint8_t>());
  EXPECT_EQ(simulator.now(), afterStep);
}

TEST_F(Debugging, ContinuingFromABreakpointStopsAtItOnTheNextPass) {
  ASSERT_TRUE(simulator.addBreakpoint(at("midLoop")));
  for (std::uint32_t pass = 1; pass <= 3; ++pass) {
    ASSERT_EQ(simulator.runFor(kLimit).reason, StopReason::Breakpoint);
    EXPECT_EQ(simulator.reg(UC_ARM_REG_R5), pass);
  }
  EXPECT_TRUE(simulator.removeBreakpoint(at("midLoop")));
  EXPECT_FALSE(simulator.removeBreakpoint(at("midLoop")));
  EXPECT_EQ(simulator.runFor(kLimit).reason, StopReason::TimeUp);
}

TEST_F(Debugging, WriteWatchpointStopsAfterTheStoreWithTheNewValueInPlace) {
  ASSERT_TRUE(simulator.addWatchpoint(WatchKind::Write, kCounter, 4));
  const RunResult first = simulator.runFor(kLimit);
  ASSERT_EQ(first.reason, StopReason::Watchpoint);
  ASSERT_TRUE(first.watch);
  EXPECT_EQ(first.watch->kind, WatchKind::Write);
  EXPECT_EQ(first.watch->address, kCounter);
  EXPECT_EQ(pc(), at("afterStore"));
  EXPECT_EQ(simulator.readWord(kCounter), 1u);
  // The load that follows does not trigger a write watchpoint.
  ASSERT_EQ(simulator.runFor(kLimit).reason, StopReason::Watchpoint);
  EXPECT_EQ(pc(), at("afterStore"));
  EXPECT_EQ(simulator.readWord(kCounter), 2u);
}

TEST_F(Debugging, ReadAndAccessWatchpoints) {
  ASSERT_TRUE(simulator.addWatchpoint(WatchKind::Read, kCounter + 2, 1));  // any byte of the word
  RunResult result = simulator.runFor(kLimit);
  ASSERT_EQ(result.reason, StopReason::Watchpoint);
  EXPECT_EQ(result.watch->kind, WatchKind::Read);
  EXPECT_EQ(pc(), at("afterLoad"));
  simulator.clearBreakpointsAndWatchpoints();

  ASSERT_TRUE(simulator.addWatchpoint(WatchKind::Access, kCounter, 4));
  result = simulator.runFor(kLimit);
  ASSERT_EQ(result.reason, StopReason::Watchpoint);
  EXPECT_EQ(pc(), at("afterStore"));
  result = simulator.runFor(kLimit);
  ASSERT_EQ(result.reason, StopReason::Watchpoint);
  EXPECT_EQ(pc(), at("afterLoad"));
}

TEST_F(Debugging, AStepDeliversTheInterruptThatCpsieLetsIn) {
  ASSERT_TRUE(simulator.addBreakpoint(at("unmask")));
  ASSERT_EQ(simulator.runFor(kLimit).reason, StopReason::Breakpoint);
  simulator.clearBreakpointsAndWatchpoints();
  ASSERT_EQ(simulator.step().reason, StopReason::Stepped);
  EXPECT_EQ(pc(), at("unmasked"));
  EXPECT_TRUE(readLog(simulator).empty());
  // The interrupt became takeable with `cpsie i`: the next step takes it before `nop` runs.
  const std::uint64_t executed = simulator.instructions();
  ASSERT_EQ(simulator.step().reason, StopReason::Stepped);
  EXPECT_EQ(pc(), at("Irq0Handler"));
  EXPECT_EQ(simulator.instructions(), executed);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_IPSR), 16u);
}

TEST_F(Debugging, SteppingIntoASelfLoopInAHandlerParks) {
  simulator.forceNmi();
  RunResult result{StopReason::Stepped, 0, {}};
  for (int i = 0; i < 5 && result.reason == StopReason::Stepped; ++i) result = simulator.step();
  EXPECT_EQ(result.reason, StopReason::Parked);
  EXPECT_EQ(pc(), at("NmiSR"));
}

TEST_F(Debugging, PeekShowsAReceivedByteWithoutTakingIt) {
  constexpr std::uint32_t kUart0Dr = 0x4000C000;
  constexpr std::uint32_t kRcgcUart = 0x400FE618;
  simulator.writeWord(kRcgcUart, 1);
  simulator.writeWord(kUart0Dr + 0x30, 0x301);  // CTL: UARTEN, TXE, RXE
  simulator.sendToUart0('k');
  std::array<std::uint8_t, 4> first{}, second{};
  ASSERT_EQ(simulator.peek(kUart0Dr, first), 4u);
  ASSERT_EQ(simulator.peek(kUart0Dr, second), 4u);
  EXPECT_EQ(first[0], 'k');
  EXPECT_EQ(second[0], 'k');
  EXPECT_EQ(simulator.readWord(kUart0Dr) & 0xFF, std::uint32_t{'k'});  // a real load takes it
  EXPECT_EQ(simulator.readWord(kUart0Dr) & 0xFF, 0u);
}

TEST_F(Debugging, PeekAndPokeStopAtHoles) {
  std::array<std::uint8_t, 8> bytes{};
  EXPECT_EQ(simulator.peek(0x2000'7FFC, bytes), 4u);  // the end of SRAM
  EXPECT_EQ(simulator.peek(0x3000'0000, bytes), 0u);
  const std::array<std::uint8_t, 3> value{0x11, 0x22, 0x33};
  EXPECT_TRUE(simulator.poke(kCounter + 1, value));
  EXPECT_EQ(simulator.readWord(kCounter) & 0xFFFFFF00u, 0x33221100u);
  EXPECT_FALSE(simulator.poke(0x3000'0000, value));
}

// A debugger may rewrite code: the changed instruction is the one that runs.
TEST_F(Debugging, PokedCodeReplacesTranslatedCode) {
  ASSERT_TRUE(simulator.addBreakpoint(at("afterLoad")));
  ASSERT_EQ(simulator.runFor(kLimit).reason, StopReason::Breakpoint);
  const std::array<std::uint8_t, 2> movsR5Five{0x05, 0x25};  // movs r5, #5: leave the loop
  ASSERT_TRUE(simulator.poke(at("midLoop"), movsR5Five));
  simulator.clearBreakpointsAndWatchpoints();
  ASSERT_TRUE(simulator.addBreakpoint(at("unmasked")));
  EXPECT_EQ(simulator.runFor(kLimit).reason, StopReason::Breakpoint);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_R5), 5u);
}

// A breakpoint that is never reached changes nothing: run in the short slices a debugger's
// server runs, the image goes exactly as it does without one (the engine once left a stale PC
// behind when it stopped between blocks with a code hook present).
TEST(DebuggingTheImage, AnUnreachedBreakpointLeavesEverySliceAsItWas) {
  Simulator plain, watched;
  plain.loadElf(PENDRAVINE_FIRMWARE_ELF);
  watched.loadElf(PENDRAVINE_FIRMWARE_ELF);
  ASSERT_TRUE(watched.addBreakpoint(0x3FFF0));  // erased flash, never executed
  constexpr Cycle kSlice = kSystemClockHz / 1000;
  for (int slice = 0; slice < 2000; ++slice) {
    ASSERT_EQ(plain.runFor(kSlice).reason, StopReason::TimeUp);
    ASSERT_EQ(watched.runFor(kSlice).reason, StopReason::TimeUp) << "slice " << slice;
    ASSERT_EQ(watched.reg(UC_ARM_REG_PC), plain.reg(UC_ARM_REG_PC)) << "slice " << slice;
    ASSERT_EQ(watched.reg(UC_ARM_REG_SP), plain.reg(UC_ARM_REG_SP)) << "slice " << slice;
    ASSERT_EQ(watched.instructions(), plain.instructions()) << "slice " << slice;
    ASSERT_EQ(watched.now(), plain.now()) << "slice " << slice;
  }
}

// A breakpoint on an instruction under IT stops before the IT, whether the instruction's
// condition holds or not (the engine cannot stop inside the block): the processor, its memory
// and the clock all stand where a breakpoint on the IT leaves them (one inside a block, as
// steps agree above), and going on runs as if no breakpoint had been there.
TEST(DebuggingItBlocks, ABreakpointInsideStopsAtTheItWithTheClockThere) {
  struct Case {
    const char* label;
    int pass;  // the loop's pass: the first fails `eq`, the second meets it
  };
  for (const Case& c : {Case{"itFirst", 1}, Case{"itFirst", 2}, Case{"itMiddle", 2}, Case{"itLast", 1},
                        Case{"itLast", 2}}) {
    SCOPED_TRACE(testing::Message() << c.label << " pass " << c.pass);
    Simulator broken, stepped, plain;
    for (Simulator* simulator : {&broken, &stepped, &plain}) simulator->loadElf(programPath("it_blocks"));
    const std::uint32_t it = (symbolOf(stepped, "itFirst") & ~1u) - 2;
    ASSERT_TRUE(stepped.addBreakpoint(it));
    ASSERT_TRUE(broken.addBreakpoint(symbolOf(broken, c.label)));
    for (int pass = 0; pass < c.pass; ++pass) {
      ASSERT_EQ(stepped.runFor(kLimit).reason, StopReason::Breakpoint);
      ASSERT_EQ(broken.runFor(kLimit).reason, StopReason::Breakpoint);
    }
    EXPECT_EQ(broken.instructions(), 9u * c.pass);  // 7 and 2 of the loop before the first IT, 9 a pass
    EXPECT_EQ(broken.reg(UC_ARM_REG_PC) & ~1u, it);
    EXPECT_EQ(broken.now(), stepped.now());
    EXPECT_EQ(broken.instructions(), stepped.instructions());
    for (const int reg : {UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_XPSR})
      EXPECT_EQ(broken.reg(reg), stepped.reg(reg)) << "register " << reg;
    EXPECT_EQ(broken.readWord(kCounter), stepped.readWord(kCounter));

    broken.clearBreakpointsAndWatchpoints();
    const Cycle end = plain.now() + kLimit;
    ASSERT_EQ(plain.runFor(kLimit).reason, StopReason::TimeUp);
    ASSERT_EQ(broken.runFor(end - broken.now()).reason, StopReason::TimeUp);
    EXPECT_EQ(broken.now(), plain.now());
    EXPECT_EQ(broken.instructions(), plain.instructions());
    EXPECT_EQ(broken.stateHash(), plain.stateHash());
  }
}

// Continuing from the IT runs the block and stops at the IT again on the next pass only.
TEST(DebuggingItBlocks, ContinuingFromTheItStopsThereOncePerPass) {
  Simulator simulator;
  simulator.loadElf(programPath("it_blocks"));
  ASSERT_TRUE(simulator.addBreakpoint(symbolOf(simulator, "itFirst")));
  ASSERT_TRUE(simulator.addBreakpoint(symbolOf(simulator, "itLast")));
  for (std::uint32_t pass = 1; pass <= 4; ++pass) {
    ASSERT_EQ(simulator.runFor(kLimit).reason, StopReason::Breakpoint);
    EXPECT_EQ(simulator.reg(UC_ARM_REG_R5), pass);
  }
  EXPECT_EQ(simulator.runFor(kLimit).reason, StopReason::TimeUp);
}

}  // namespace
}  // namespace sim::test
