// The board's past on the real image: a probe sees the boundaries a step stops at, and a
// move back and forth through the past gives the board the run had there.
#include "timeline.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <set>
#include <vector>

#include "sim/board_state.h"
#include "sim/simulator.h"

namespace sim::gdb {
namespace {

// The board held at the tick's handler, 0.5 s into the run.
struct AtTheTick {
  AtTheTick() {
    board.loadElf(PENDRAVINE_FIRMWARE_ELF);
    const std::uint32_t handler = *board.symbol("Timer1IntHandler") & ~1u;
    board.addBreakpoint(handler);
    EXPECT_EQ(board.runFor(kSystemClockHz).reason, StopReason::Breakpoint);
    board.removeBreakpoint(handler);
    state = board.saveState();
  }
  std::vector<Boundary> probe(const ProbeRequest& request, Cycle span) {
    std::vector<Boundary> seen;
    board.probe(request, [&seen](const Boundary& b) { seen.push_back(b); });
    board.runFor(span);
    board.endProbe();
    board.restoreState(state);
    return seen;
  }
  Simulator board;
  std::vector<std::uint8_t> state;
};

// Each boundary the probe saw is where a breakpoint on its instruction stops the same run.
TEST(Probe, SeesTheBoundariesABreakpointStopsAt) {
  AtTheTick tick;
  ProbeRequest every;
  every.everyInstruction = true;
  const std::vector<Boundary> seen = tick.probe(every, 2000);
  ASSERT_GT(seen.size(), 100u);
  std::set<std::uint32_t> tried;
  for (const Boundary& boundary : seen) {
    // The run starts at the first one: a breakpoint there counts only when it comes again.
    if (!tried.insert(boundary.pc).second || boundary.pc == seen.front().pc) continue;
    SCOPED_TRACE(boundary.pc);
    tick.board.addBreakpoint(boundary.pc);
    tick.board.runFor(2000);
    EXPECT_EQ(tick.board.reg(UC_ARM_REG_PC) & ~1u, boundary.pc);
    EXPECT_EQ(tick.board.instructions(), boundary.instructions);
    EXPECT_EQ(tick.board.now(), boundary.cycle);
    tick.board.removeBreakpoint(boundary.pc);
    tick.board.restoreState(tick.state);
  }
}

// A watched write is told before the store that makes it has run; the tick's store is the last
// of an IT block (the pause flag makes it conditional), where the engine cannot stop, so it is
// told at the IT.
class WatchedWrite : public ::testing::TestWithParam<bool> {};

// With the debugger's own watchpoint on the same word too (a replay of a run that had one).
TEST_P(WatchedWrite, IsToldAtItsStore) {
  AtTheTick tick;
  if (GetParam()) tick.board.addWatchpoint(WatchKind::Write, *tick.board.symbol("cTwo"), 4);
  const std::uint32_t cTwo = *tick.board.symbol("cTwo");
  ProbeRequest watch;
  watch.watches.push_back({WatchKind::Write, cTwo, 4});
  const std::vector<Boundary> seen = tick.probe(watch, kSystemClockHz / 100);
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].watch.has_value());
  EXPECT_EQ(seen[0].watch->address, cTwo);
  std::uint8_t code[2];
  ASSERT_EQ(tick.board.peek(seen[0].pc, code), 2u);
  EXPECT_EQ(code[1], 0xBF) << "not an IT at 0x" << std::hex << seen[0].pc;
}

INSTANTIATE_TEST_SUITE_P(Probe, WatchedWrite, ::testing::Bool());

std::uint32_t wordAt(Simulator& board, std::uint32_t address) {
  std::uint32_t value = 0;
  board.peek(address, {reinterpret_cast<std::uint8_t*>(&value), 4});
  return value;
}

// As gdb watches cTwo: two writes forward (a stop after each, and one step more), then back.
TEST(Timeline, AReverseWatchStopsBeforeTheWriteItWentPast) {
  Simulator board;
  board.loadElf(PENDRAVINE_FIRMWARE_ELF);
  Timeline timeline(board, 60 * kSystemClockHz);
  const std::uint32_t cTwo = *board.symbol("cTwo");
  for (int write = 0; write < 2; ++write) {
    timeline.addWatchpoint(WatchKind::Write, cTwo, 4);
    ASSERT_EQ(timeline.runFor(kSystemClockHz).reason, StopReason::Watchpoint);
    timeline.removeWatchpoint(WatchKind::Write, cTwo, 4);
    timeline.step();
  }
  ASSERT_EQ(wordAt(board, cTwo), 3999u);
  timeline.addWatchpoint(WatchKind::Write, cTwo, 4);
  const HistoryStop stop = timeline.reverseContinue();
  EXPECT_EQ(stop.reason, StopReason::Watchpoint);
  EXPECT_EQ(wordAt(board, cTwo), 4000u);
  std::uint8_t code[2];
  board.peek(board.reg(UC_ARM_REG_PC) & ~1u, code);
  EXPECT_EQ(code[1], 0xBF) << "not at the IT before the store";
}

// What gdb shows of the board: the core's registers and SRAM.
std::uint64_t registersAndSram(Simulator& board) {
  std::vector<std::uint8_t> bytes(32 * 1024);
  board.peek(0x20000000, bytes);
  for (int reg = UC_ARM_REG_R0; reg <= UC_ARM_REG_R12; ++reg) bytes.push_back(static_cast<std::uint8_t>(board.reg(reg)));
  for (const int reg : {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK}) {
    const std::uint32_t value = board.reg(reg);
    bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(&value), reinterpret_cast<const std::uint8_t*>(&value) + 4);
  }
  return digest(bytes);
}

struct StopCase {
  const char* function;
  int hits;  // the breakpoint's hit to start from
};

class BackAndForth : public ::testing::TestWithParam<StopCase> {};

// K steps back then K forward come back to the same board, and each step back goes one
// instruction (or one exception entry) back: the states on the way are those of the run.
TEST_P(BackAndForth, StepsBackAndForwardThroughTheSamePoints) {
  Simulator board;
  board.loadElf(PENDRAVINE_FIRMWARE_ELF);
  Timeline timeline(board, 60 * kSystemClockHz);
  const std::uint32_t address = *board.symbol(GetParam().function) & ~1u;
  timeline.addBreakpoint(address);
  for (int hit = 0; hit < GetParam().hits; ++hit) ASSERT_EQ(timeline.runFor(kSystemClockHz).reason, StopReason::Breakpoint);
  timeline.removeBreakpoint(address);
  constexpr int kSteps = 40;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> back;  // instructions, state hash
  for (int i = 0; i < kSteps; ++i) {
    back.emplace_back(board.instructions(), registersAndSram(board));
    const HistoryStop stop = timeline.reverseStep();
    ASSERT_FALSE(stop.atBeginning);
    ASSERT_LE(back.back().first - board.instructions(), 1u) << "step " << i;
  }
  for (int i = kSteps; i-- > 0;) {
    timeline.forwardStep();
    ASSERT_EQ(board.instructions(), back[i].first) << "step " << i;
    ASSERT_EQ(registersAndSram(board), back[i].second) << "step " << i << " pc " << std::hex << board.reg(UC_ARM_REG_PC) << " cycle " << std::dec << board.now();
  }
}

INSTANTIATE_TEST_SUITE_P(Timeline, BackAndForth,
                         ::testing::Values(StopCase{"ButtonsPoll", 1}, StopCase{"ButtonsPoll", 300},
                                           StopCase{"Timer1IntHandler", 1}, StopCase{"Timer1IntHandler", 2}),
                         [](const auto& info) { return std::string(info.param.function) + std::to_string(info.param.hits); });

// A breakpoint set in the past holds from the present on, and the past kept after it says so;
// a write in the past makes a new future from there, the old one dropped.
TEST(Timeline, SettingsAndWritesInThePast) {
  Simulator board;
  board.loadElf(PENDRAVINE_FIRMWARE_ELF);
  Timeline timeline(board, 60 * kSystemClockHz);
  ASSERT_EQ(timeline.runFor(kSystemClockHz).reason, StopReason::TimeUp);
  const Cycle present = board.now();
  timeline.reverseStep();
  ASSERT_TRUE(timeline.inPast());
  const std::uint32_t poll = *board.symbol("ButtonsPoll") & ~1u;
  timeline.addBreakpoint(poll);
  EXPECT_FALSE(timeline.forwardContinue().has_value()) << "no poll between the two points";
  EXPECT_EQ(board.now(), present);
  ASSERT_EQ(timeline.runFor(kSystemClockHz).reason, StopReason::Breakpoint);
  const std::uint64_t atPoll = registersAndSram(board);
  timeline.reverseStep();
  timeline.forwardStep();
  EXPECT_EQ(registersAndSram(board), atPoll) << "the replay missed the breakpoint set in the past";
  timeline.removeBreakpoint(poll);

  const std::uint32_t cOne = *board.symbol("cOne");
  const std::uint32_t before = wordAt(board, cOne);
  for (int step = 0; step < 3; ++step) timeline.reverseStep();
  const Cycle branched = board.now();
  const std::uint32_t seven = 7;
  ASSERT_TRUE(board.poke(cOne, {reinterpret_cast<const std::uint8_t*>(&seven), 4}));
  EXPECT_FALSE(timeline.inPast());
  ASSERT_EQ(timeline.runFor(kSystemClockHz).reason, StopReason::TimeUp);
  EXPECT_LT(wordAt(board, cOne), 7u) << "the clock counts down from the write";
  EXPECT_EQ(timeline.reverseContinue().atBeginning, true);
  EXPECT_EQ(wordAt(board, cOne), 0u) << "the oldest point is the reset";
  EXPECT_FALSE(timeline.forwardContinue().has_value());
  EXPECT_GT(board.now(), branched + kSystemClockHz / 2) << "the present is the new future's, not the old";
  EXPECT_NE(before, 7u);
}

// A byte a pty's client types comes while the board runs, through an event of the front end's
// own that no snapshot holds: a step back replays it where it came.
TEST(Timeline, AByteTypedWhileRunningComesAgainInTheReplay) {
  Simulator board;
  board.loadElf(PENDRAVINE_FIRMWARE_ELF);
  Timeline timeline(board, 60 * kSystemClockHz);
  ASSERT_EQ(timeline.runFor(cyclesFromSeconds(0.95)).reason, StopReason::TimeUp);
  board.clock().schedule(board.now() + cyclesFromSeconds(0.01), [&board] { board.sendToUart0('x'); });
  ASSERT_EQ(timeline.runFor(cyclesFromSeconds(0.05)).reason, StopReason::TimeUp);
  constexpr std::uint32_t kUart0Data = 0x4000C000, kUart0Flags = 0x4000C018, kReceiveEmpty = 1u << 4;
  ASSERT_EQ(wordAt(board, kUart0Flags) & kReceiveEmpty, 0u) << "the byte is waiting in the receive FIFO";
  timeline.reverseStep();
  ASSERT_TRUE(timeline.inPast());
  EXPECT_EQ(wordAt(board, kUart0Flags) & kReceiveEmpty, 0u) << "the replay lost the typed byte";
  EXPECT_EQ(wordAt(board, kUart0Data) & 0xFF, std::uint32_t{'x'});
}

}  // namespace
}  // namespace sim::gdb
