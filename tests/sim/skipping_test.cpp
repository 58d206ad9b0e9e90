// Loops the core skips over instead of running every pass: the result must be exactly that of
// running every pass (time, instruction count, registers), and a wait that nothing can end
// any more is reported as a stall while one that an event or a board input may end is not.
#include <string>

#include "core_test_support.h"

namespace sim::test {
namespace {

enum Program : std::uint32_t { kCountdown = 0, kButton = 1, kTimer = 2, kAbsent = 3 };

struct Snapshot {
  Cycle now;
  std::uint64_t instructions;
  std::uint32_t pc, r0, r2;
  bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "cycle " << s.now << ", " << s.instructions << " instructions, pc 0x" << std::hex << s.pc << ", r0 0x"
      << s.r0 << ", r2 0x" << s.r2 << std::dec;
}

Snapshot snapshot(const Simulator& simulator) {
  return {simulator.now(), simulator.instructions(), simulator.reg(UC_ARM_REG_PC), simulator.reg(UC_ARM_REG_R0),
          simulator.reg(UC_ARM_REG_R2)};
}

class WaitProgram {
 public:
  explicit WaitProgram(Program program, SimulatorOptions options = {}) : simulator(std::move(options)) {
    loadCase(simulator, "waits", program);
  }
  // Runs `cycles` on from now, skipping or looking at every block (which skips nothing).
  Snapshot runFor(Cycle cycles, bool everyBlock) {
    const std::function<bool()> never = [] { return false; };
    const RunResult result = everyBlock ? simulator.runUntil(never, cycles) : simulator.runFor(cycles);
    EXPECT_EQ(result.reason, StopReason::TimeUp) << result.message;
    return snapshot(simulator);
  }
  Cycle runToSymbol(const std::string& name) {
    const RunResult result = simulator.runUntilPc(symbolOf(simulator, name), kSettle * 100);
    EXPECT_EQ(result.reason, StopReason::ConditionMet) << name << ": " << result.message;
    return simulator.now();
  }
  Simulator simulator;
};

// `movw r0, #1000` and 1000 passes of `subs; bne`: 1 + 1000 × 2 + 999 refills.
TEST(CoreTiming, TheDelayLoopTakesThreeCyclesAPass) {
  WaitProgram program(kCountdown);
  const Cycle start = program.runToSymbol("countdown");
  const std::uint64_t instructions = program.simulator.instructions();
  const Cycle end = program.runToSymbol("counted");
  EXPECT_EQ(end - start, 1u + 3u * 999u + 2u);
  EXPECT_EQ(program.simulator.instructions() - instructions, 1u + 2u * 1000u);
}

struct SkipCase {
  const char* name;
  Program program;
  const char* from;
  Cycle cycles;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class Skipping : public ::testing::TestWithParam<SkipCase> {};

// Runs that end inside the loop, on the pass that ends it and past it: skipping must change
// nothing a program or a person could see.
TEST_P(Skipping, EndsWhereRunningEveryPassEnds) {
  const SkipCase& c = GetParam();
  WaitProgram skipping(c.program), everyBlock(c.program);
  skipping.runToSymbol(c.from);
  everyBlock.runToSymbol(c.from);
  ASSERT_EQ(snapshot(skipping.simulator), snapshot(everyBlock.simulator));
  EXPECT_EQ(skipping.runFor(c.cycles, false), everyBlock.runFor(c.cycles, true));
}

const SkipCase kSkipCases[] = {
    {"countdown_one_cycle", kCountdown, "countdown", 1},
    {"countdown_a_pass_and_a_bit", kCountdown, "countdown", 4},
    {"countdown_midway", kCountdown, "countdown", 1501},
    {"countdown_last_pass", kCountdown, "countdown", 2999},
    {"countdown_done", kCountdown, "countdown", 3000},
    {"countdown_past", kCountdown, "countdown", 3101},
    {"time_out_pending", kTimer, "wait_time_out", 50'000},
    {"time_out_just_before", kTimer, "wait_time_out", 99'997},
    {"time_out_at", kTimer, "wait_time_out", 100'001},
    {"time_out_just_after", kTimer, "wait_time_out", 100'004},
    {"time_out_past", kTimer, "wait_time_out", 250'003},
};

INSTANTIATE_TEST_SUITE_P(Core, Skipping, ::testing::ValuesIn(kSkipCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A button may be pressed at any moment: its wait is never a stall, and a press between runs
// or scheduled in one ends it on the next pass, as it would without skipping.
TEST(CoreStall, AWaitOnAButtonPinIsNotAStall) {
  WaitProgram program(kButton);
  program.runToSymbol("wait_press");
  const Cycle waited = cyclesFromSeconds(1.0);
  program.runFor(waited, false);
  EXPECT_EQ(program.simulator.functionAt(program.simulator.reg(UC_ARM_REG_PC)), "wait_press");
  program.simulator.setButton(Button::SW1, true);
  EXPECT_EQ(program.simulator.runUntilPc(symbolOf(program.simulator, "pressed"), 20).reason,
            StopReason::ConditionMet);

  const Cycle pressAt = cyclesFromSeconds(0.05);
  WaitProgram skipping(kButton), everyBlock(kButton);
  for (WaitProgram* p : {&skipping, &everyBlock}) p->simulator.pressButton(Button::SW1, pressAt, pressAt);
  const Snapshot skipped = skipping.runFor(3 * pressAt, false);
  EXPECT_EQ(skipped, everyBlock.runFor(3 * pressAt, true));
  EXPECT_EQ(skipped.pc, symbolOf(skipping.simulator, "pressed"));
}

TEST(CoreStall, AWaitForAnAbsentPeripheralIsReportedAfterATenthOfASecond) {
  SimulatorOptions options;
  options.absentPeripherals.push_back({GateClass::Timer, 1});
  WaitProgram program(kAbsent, options);
  const Cycle since = program.runToSymbol("wait_ready");
  const RunResult result = program.simulator.runFor(cyclesFromSeconds(10.0));
  ASSERT_EQ(result.reason, StopReason::Stalled);
  EXPECT_GE(result.cycle, since + cyclesFromSeconds(0.1));
  EXPECT_LT(result.cycle, since + cyclesFromSeconds(0.1) + 100);
  for (const char* part : {"stalled in wait_ready", "called from absent", "SYSCTL", "0x400FEA04"})
    EXPECT_NE(result.message.find(part), std::string::npos) << part << " in: " << result.message;
  EXPECT_EQ(program.simulator.runFor(1000).reason, StopReason::Stalled) << "a stalled processor stays so";
}

// A scheduled press could start a handler or change a pin: only once the release has passed
// is the wait hopeless.
TEST(CoreStall, APendingEventPostponesTheReport) {
  SimulatorOptions options;
  options.absentPeripherals.push_back({GateClass::Timer, 1});
  WaitProgram program(kAbsent, options);
  const Cycle release = cyclesFromSeconds(0.5) + cyclesFromSeconds(0.2);
  program.simulator.pressButton(Button::SW2, cyclesFromSeconds(0.5), cyclesFromSeconds(0.2), Cycle{0});
  const RunResult result = program.simulator.runFor(cyclesFromSeconds(10.0));
  ASSERT_EQ(result.reason, StopReason::Stalled);
  EXPECT_GE(result.cycle, release);
  EXPECT_LT(result.cycle, release + 100);
}

}  // namespace
}  // namespace sim::test
