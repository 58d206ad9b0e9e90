// Snapshots of the whole board on the real image: a board restored from one continues as the
// saved board would have, and a state that does not fit the board is refused untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include <unicorn/unicorn.h>

#include "image_support.h"
#include "sim/board_state.h"
#include "sim/peripheral.h"

namespace {

using image::BootedImage;
using sim::Cycle;
using sim::cyclesFromSeconds;

constexpr Cycle kEnd = cyclesFromSeconds(20);

std::unique_ptr<sim::Simulator> freshBoard() {
  auto board = std::make_unique<sim::Simulator>(sim::SimulatorOptions::recording());
  board->loadElf(PENDRAVINE_FIRMWARE_ELF);
  return board;
}

void pressAtFiveNineFifteen(sim::Simulator& board) {
  board.pressButton(sim::Button::SW1, cyclesFromSeconds(5), sim::kTapHold);
  board.pressButton(sim::Button::SW2, cyclesFromSeconds(9), sim::kTapHold);
  board.pressButton(sim::Button::SW1, cyclesFromSeconds(15), sim::kTapHold);
}

void runTo(sim::Simulator& board, Cycle at) {
  ASSERT_EQ(board.runFor(at - board.now()).reason, sim::StopReason::TimeUp);
}

// What a run leaves behind from `from` on: the wire's bytes and the pins' edges.
struct Trace {
  std::vector<std::tuple<std::uint8_t, Cycle, Cycle>> wire;
  std::vector<std::tuple<unsigned, Cycle, bool>> pins;
  bool operator==(const Trace&) const = default;
};

Trace traceFrom(sim::Simulator& board, Cycle from) {
  Trace trace;
  for (const sim::WireByte& byte : board.uart0Wire())
    if (byte.endCycle > from) trace.wire.emplace_back(byte.value, byte.startCycle, byte.endCycle);
  for (const unsigned pin : {0u, 1u, 2u, 3u, 4u})
    for (const sim::LevelChange& change : board.pinHistory('F', pin))
      if (change.cycle > from) trace.pins.emplace_back(pin, change.cycle, change.high);
  return trace;
}

// Every register of every model, read as a debugger reads it, by "model+offset"; and the core's.
std::map<std::string, std::uint32_t> everyRegister(sim::Simulator& board) {
  std::map<std::string, std::uint32_t> values;
  for (sim::Peripheral* peripheral : board.peripherals())
    for (std::uint32_t offset = 0; offset < sim::kPeripheralWindow; offset += 4)
      if (peripheral->implements(offset))
        values[peripheral->name() + "+" + std::to_string(offset)] = peripheral->peek(offset);
  for (const int reg : {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4, UC_ARM_REG_R5,
                        UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR,
                        UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_FPSCR})
    values["core register " + std::to_string(reg)] = board.reg(reg);
  return values;
}

std::vector<std::string> differences(const std::map<std::string, std::uint32_t>& a,
                                     const std::map<std::string, std::uint32_t>& b) {
  std::vector<std::string> differ;
  for (const auto& [name, value] : a)
    if (b.at(name) != value) differ.push_back(name + ": " + std::to_string(value) + " vs " + std::to_string(b.at(name)));
  return differ;
}

// A board in the middle of things (timers counting, a press bouncing, a byte received, a frame
// on the wire) restored onto a board at power-on: every register of every model on the board
// reads the same, so a model that leaves part of its state out of its snapshot shows here.
TEST(Snapshot, EveryModelsRegistersSurviveTheRoundTrip) {
  BootedImage booted;
  booted.sim.pressButton(sim::Button::SW2, cyclesFromSeconds(1.2), sim::kTapHold);
  booted.runTo(cyclesFromSeconds(1.2) + 200);
  booted.sim.sendToUart0('x');
  booted.runTo(booted.sim.now() + 5000);
  const auto state = booted.sim.saveState();
  auto restored = freshBoard();
  ASSERT_FALSE(differences(everyRegister(*restored), everyRegister(booted.sim)).empty());
  restored->restoreState(state);
  EXPECT_EQ(differences(everyRegister(*restored), everyRegister(booted.sim)), std::vector<std::string>{});
  EXPECT_EQ(restored->stateHash(), booted.sim.stateHash());
  EXPECT_EQ(restored->now(), booted.sim.now());
}

struct Cut {
  const char* where;
  Cycle at;
};

// The 20 s run with presses at 5, 9 and 15 s, cut, saved, restored on another board and run on:
// it ends as the run that was never cut, byte for byte, edge for edge, state for state.
TEST(Snapshot, ARestoredBoardContinuesAsTheUncutRun) {
  auto plain = freshBoard();
  pressAtFiveNineFifteen(*plain);
  runTo(*plain, kEnd);
  const auto& wire = plain->uart0Wire();
  const auto frame = std::find_if(wire.begin(), wire.end(), [](const sim::WireByte& b) {
    return b.startCycle > cyclesFromSeconds(11);
  });
  ASSERT_NE(frame, wire.end());
  const Cut cuts[] = {{"between presses", cyclesFromSeconds(7)},
                      {"inside the bounce of the press at 9 s", cyclesFromSeconds(9) + cyclesFromSeconds(0.0007)},
                      {"inside a UART frame", (frame->startCycle + frame->endCycle) / 2}};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.where);
    auto first = freshBoard();
    pressAtFiveNineFifteen(*first);
    runTo(*first, cut.at);
    const auto state = first->saveState();
    first.reset();
    auto second = freshBoard();
    second->restoreState(state);
    runTo(*second, kEnd);
    EXPECT_EQ(traceFrom(*second, cut.at), traceFrom(*plain, cut.at));
    EXPECT_EQ(second->stateHash(), plain->stateHash());
  }
  const auto sw2 = plain->pinHistory('F', 0);
  EXPECT_TRUE(std::any_of(sw2.begin(), sw2.end(), [&](const sim::LevelChange& c) {
    return c.cycle > cuts[1].at && c.cycle < cuts[1].at + cyclesFromSeconds(0.005);
  })) << "the second cut is not inside a bounce";
}

std::vector<std::uint8_t> withVersion(std::vector<std::uint8_t> state, std::uint32_t version) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(&version), sizeof version, state.begin() + 8);
  return state;
}

// A state that is not this board's is refused with what does not match, and the board is left
// exactly as it was.
// A debugger's steps leave the board between two instructions of a block, with a refill or an
// access overlap still to come: saved at each of them, restored on another board and stepped
// and run on, it ends as the board that was never saved.
TEST(Snapshot, ABoardStoppedBetweenInstructionsGoesOnAsItWouldHave) {
  auto reference = freshBoard();
  const std::uint32_t poll = *reference->symbol("ButtonsPoll") & ~1u;
  reference->addBreakpoint(poll);
  ASSERT_EQ(reference->runFor(cyclesFromSeconds(1)).reason, sim::StopReason::Breakpoint);
  reference->removeBreakpoint(poll);
  constexpr int kSteps = 40;
  for (int saveAt = 0; saveAt < kSteps; ++saveAt) {
    SCOPED_TRACE(saveAt);
    auto first = freshBoard();
    first->restoreState(reference->saveState());
    for (int step = 0; step < saveAt; ++step) first->step();
    auto second = freshBoard();
    second->restoreState(first->saveState());
    for (sim::Simulator* board : {first.get(), second.get()}) {
      for (int step = saveAt; step < kSteps; ++step) board->step();
      runTo(*board, board->now() + cyclesFromSeconds(0.1));
    }
    EXPECT_EQ(second->now(), first->now());
    EXPECT_EQ(second->stateHash(), first->stateHash());
  }
}

TEST(Snapshot, AStateThatDoesNotFitIsRefusedUntouched) {
  BootedImage booted;
  booted.runTo(cyclesFromSeconds(0.7));
  const auto state = booted.sim.saveState();
  sim::Simulator other;
  other.loadFlash(std::vector<std::uint8_t>{0x00, 0x80, 0x00, 0x20, 0x09, 0x00, 0x00, 0x00, 0xfe, 0xe7});
  const auto foreign = other.saveState();
  auto damaged = state;
  damaged[damaged.size() / 2] ^= 0x40;
  struct Refusal {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  const Refusal refusals[] = {
      {"another image", foreign, "of another image"},
      {"truncated", std::vector<std::uint8_t>(state.begin(), state.end() - 100), "cut short"},
      {"truncated in its header", std::vector<std::uint8_t>(state.begin(), state.begin() + 20), "cut short"},
      {"a future version", withVersion(state, 3), "version 3"},
      {"damaged", damaged, "damaged"},
      {"not a state", std::vector<std::uint8_t>(64, 'x'), "not a board state"},
  };
  auto target = freshBoard();
  target->runFor(cyclesFromSeconds(0.3));
  const std::uint64_t before = target->stateHash();
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    try {
      target->restoreState(refusal.bytes);
      ADD_FAILURE() << "restored";
    } catch (const sim::StateError& error) {
      EXPECT_NE(std::string(error.what()).find(refusal.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(target->stateHash(), before);
  }
}

}  // namespace
