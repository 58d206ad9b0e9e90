// Sleeping in WFI and WFE: the clock goes straight to what wakes the processor, the cycles
// asleep are counted, and a sleep or a wait that nothing can end is reported as a stall.
#include "core_test_support.h"

namespace sim::test {
namespace {

constexpr std::uint32_t kHandlerRan = 0xB0, kNoHandler = 0, kWentOn = 0xA0;
constexpr Cycle kStallCycles = kSystemClockHz / 10;

// The program logs the timer's count read in the block that ends in the sleep (or the
// cycles before it), so a sleep that ends on the time-out itself lasts exactly that count
// less the cycles between.
struct WakeCase {
  const char* name;
  std::uint32_t select;
  Cycle between;  // from the count's block to the sleep: a WFE that went on at once
  std::vector<std::uint32_t> afterCount;
};

class CoreSleepWakes : public ::testing::TestWithParam<WakeCase> {};

TEST_P(CoreSleepWakes, AtTheEventThatWakesIt) {
  const WakeCase& c = GetParam();
  Simulator simulator;
  loadCase(simulator, "sleeps", c.select);
  const RunResult result = simulator.runFor(kSystemClockHz / 100);
  ASSERT_EQ(result.reason, StopReason::TimeUp) << result.message;
  const std::vector<std::uint32_t> log = readLog(simulator);
  ASSERT_FALSE(log.empty());
  EXPECT_GT(log[0], 40000u) << "the count read just before the sleep";
  EXPECT_EQ(std::vector<std::uint32_t>(log.begin() + 1, log.end()), c.afterCount);
  EXPECT_EQ(simulator.sleepCycles(), log[0] - c.between);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_PC), symbolOf(simulator, "spin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreSleepWakes,
    ::testing::Values(WakeCase{"WfiTakesTheInterrupt", 1, 0, {kHandlerRan, kWentOn}},
                      WakeCase{"WfeTakesTheInterrupt", 2, 0, {kHandlerRan, kWentOn}},
                      WakeCase{"WfiWithPrimaskWakesWithoutTakingIt", 3, 0, {kNoHandler, kWentOn}},
                      WakeCase{"WfeWakesOnAPendWithSevOnPend", 4, 0, {kNoHandler, kWentOn}},
                      WakeCase{"WfeAfterSevGoesOnOnce", 5, 1, {kHandlerRan, kWentOn}},
                      WakeCase{"WfeAfterAnExceptionGoesOnOnce", 6, 1, {kHandlerRan, kWentOn}},
                      WakeCase{"WideWfi", 7, 0, {kHandlerRan, kWentOn}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StallCase {
  const char* name;
  std::uint32_t select;
  const char* place;  // the function the report names
  const char* report;
  Cycle asleep;
};

class CoreStalls : public ::testing::TestWithParam<StallCase> {};

TEST_P(CoreStalls, EndTheRunWithTheirReport) {
  const StallCase& c = GetParam();
  Simulator simulator;
  loadCase(simulator, "sleeps", c.select);
  const RunResult result = simulator.runFor(10 * kSystemClockHz);
  ASSERT_EQ(result.reason, StopReason::Stalled) << result.message;
  EXPECT_EQ(result.message.rfind(std::string("processor stalled in ") + c.place + " (0x", 0), 0u) << result.message;
  EXPECT_NE(result.message.find(c.report), std::string::npos) << result.message;
  EXPECT_LT(result.cycle, kStallCycles + 10 * kSettle);
  EXPECT_EQ(simulator.sleepCycles(), c.asleep);
  EXPECT_EQ(simulator.runFor(kSettle).reason, StopReason::Stalled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreStalls,
    ::testing::Values(
        StallCase{"WfiWithNothingEnabled", 8, "wfi_nothing",
                  "it sleeps in wfi since cycle", kStallCycles},
        StallCase{"WfeWithNothingEnabled", 9, "wfe_nothing",
                  "it sleeps in wfe since cycle", kStallCycles},
        StallCase{"WfeUnderPrimask", 10, "wfe_masked",
                  "nothing can wake it any more: PRIMASK keeps every interrupt from being taken", kStallCycles},
        StallCase{"WfiWithTimeOutsNoInterruptHears", 11, "wfi_timer_unheard",
                  "nothing can wake it any more: no interrupt is enabled", kStallCycles},
        StallCase{"PollOfCountFlagWithSysTickOff", 12, "wait_count_flag",
                  "it polls SCS register 0xE000E010 (offset 0x00000010) since cycle", 0},
        StallCase{"PollOfAnUnmodelledRegister", 15, "wait_debug_data",
                  "it polls SCS register 0xE000EDF8 (offset 0x00000DF8) since cycle", 0},
        StallCase{"PollOfMemoryNoHandlerCanWrite", 13, "wait_flag",
                  "it polls memory since cycle", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every return to thread mode sleeps again: the thread never goes on, each period's entry
// comes exactly on its time-out, and the time between is asleep.
TEST(CoreSleepOnExit, EachReturnSleepsUntilTheNextInterrupt) {
  constexpr Cycle kPeriod = 16000;
  Simulator simulator;
  loadCase(simulator, "sleeps", 14);
  ASSERT_EQ(simulator.runFor(100 * kPeriod + kSettle).reason, StopReason::TimeUp);
  EXPECT_EQ(simulator.readWord(kLog), 100u);
  const std::uint64_t instructions = simulator.instructions();
  const Cycle asleep = simulator.sleepCycles();
  ASSERT_EQ(simulator.runFor(10 * (kPeriod + 1)).reason, StopReason::TimeUp);
  EXPECT_EQ(simulator.readWord(kLog), 110u);
  const std::uint64_t perEntry = (simulator.instructions() - instructions) / 10;
  EXPECT_LT(perEntry, 20u) << "only the handler runs";
  EXPECT_GT(simulator.sleepCycles() - asleep, 10 * (kPeriod - 100));
}

}  // namespace
}  // namespace sim::test
