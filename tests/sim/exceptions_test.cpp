// Reset, exception entry and return, priorities, PRIMASK and tail-chaining on the core.
#include <array>

#include "core_test_support.h"

namespace sim::test {
namespace {

constexpr std::uint32_t kFlagsAndGe = 0xF80F0000;  // N Z C V Q and GE[3:0]
constexpr std::uint32_t kExcReturnThreadFpu = 0xFFFFFFE9;
constexpr std::uint32_t kAircr = 0xE000ED0C, kVectorKey = 0x05FA0000;

TEST(CoreReset, LoadsStackPointerAndEntryFromTheVectorTable) {
  Simulator simulator;
  simulator.loadElf(programPath("registers"));
  EXPECT_EQ(simulator.reg(UC_ARM_REG_SP), 0x20008000u);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_PC), symbolOf(simulator, "ResetISR"));
  const RunResult result = simulator.runUntilPc(symbolOf(simulator, "spin"), kSettle);
  EXPECT_EQ(result.reason, StopReason::ConditionMet);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_PC), symbolOf(simulator, "spin"));
}

// The thread runs with FPU context active on a stack that is not 8-byte aligned: the
// handler must get the extended, realigned frame, and every register must come back.
TEST(CoreExceptions, EntryAndReturnRestoreEveryRegisterExactly) {
  Simulator simulator;
  simulator.loadElf(programPath("registers"));
  simulator.runUntilPc(symbolOf(simulator, "spin"), kSettle);
  simulator.runFor(100);
  std::array<std::uint32_t, 16> before{};
  for (int r = 0; r <= 12; ++r) before[r] = simulator.reg(UC_ARM_REG_R0 + r);
  const std::uint32_t sp = simulator.reg(UC_ARM_REG_SP);
  const std::uint32_t lr = simulator.reg(UC_ARM_REG_LR);
  const std::uint32_t s0 = simulator.reg(UC_ARM_REG_S0);
  ASSERT_EQ(sp, 0x20007FFCu);
  ASSERT_EQ(simulator.reg(UC_ARM_REG_XPSR) & kFlagsAndGe, kFlagsAndGe);

  simulator.writeWord(kIser0, 1);
  simulator.writeWord(kIspr0, 1);
  simulator.runFor(500);

  ASSERT_EQ(readLog(simulator), std::vector<std::uint32_t>{kExcReturnThreadFpu});
  for (int r = 0; r <= 12; ++r) EXPECT_EQ(simulator.reg(UC_ARM_REG_R0 + r), before[r]) << "r" << r;
  EXPECT_EQ(simulator.reg(UC_ARM_REG_SP), sp);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_LR), lr);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_S0), s0);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_XPSR) & kFlagsAndGe, kFlagsAndGe);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_IPSR), 0u);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_FAULTMASK), 0u);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_PC), symbolOf(simulator, "spin"));
  EXPECT_EQ(simulator.handlerStats()["Irq0Handler"].entries, 1u);
}

// Every exception return clears FAULTMASK but NMI's: the thread's FAULTMASK survives an NMI.
TEST(CoreExceptions, NmiReturnLeavesTheThreadsFaultmask) {
  Simulator simulator;
  simulator.loadElf(programPath("nmi_faultmask"));
  ASSERT_EQ(simulator.runUntilPc(symbolOf(simulator, "spin"), kSettle).reason, StopReason::ConditionMet);
  ASSERT_EQ(simulator.reg(UC_ARM_REG_FAULTMASK), 1u);
  simulator.forceNmi();
  simulator.runFor(kSettle);
  EXPECT_EQ(readLog(simulator), std::vector<std::uint32_t>{0x2});
  EXPECT_EQ(simulator.reg(UC_ARM_REG_IPSR), 0u);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_FAULTMASK), 1u);
}

struct OrderCase {
  const char* name;
  std::uint8_t priority0, priority1;  // IPR bytes of IRQ0 and IRQ1
  std::uint32_t pend;                 // ISPR0 bits the test sets
  std::uint8_t basepri;               // the thread's BASEPRI once released
  std::vector<std::uint32_t> log;     // 0x10/0x11: IRQ0 start/end, 0x20: IRQ1
  std::uint32_t prigroup = 0;         // AIRCR.PRIGROUP: priority bits below PRIGROUP + 1 are subpriority
};

class CoreInterruptOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CoreInterruptOrder, FollowsPriorityThenExceptionNumber) {
  const OrderCase& c = GetParam();
  Simulator simulator;
  simulator.loadElf(programPath("interrupts"));
  simulator.writeWord(kRelease, 0);
  simulator.runFor(kSettle);
  simulator.writeWord(kAircr, kVectorKey | c.prigroup << 8);
  simulator.writeWord(kIpr0, c.priority0 | c.priority1 << 8);
  simulator.writeWord(kIser0, 3);
  simulator.writeWord(kIspr0, c.pend);
  simulator.writeWord(kSelect, c.basepri);
  simulator.writeWord(kRelease, 1);
  simulator.runFor(kSettle);
  EXPECT_EQ(readLog(simulator), c.log);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_IPSR), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreInterruptOrder,
    ::testing::Values(
        OrderCase{"EqualPriorityDoesNotPreempt", 0, 0, 1, 0, {0x10, 0x11, 0x20}},
        OrderCase{"LowerNumberFirstThenTailChain", 0, 0, 3, 0, {0x10, 0x11, 0x20}},
        OrderCase{"MoreUrgentPreempts", 0x20, 0x00, 1, 0, {0x10, 0x20, 0x11}},
        OrderCase{"PriorityBeforeNumber", 0x40, 0x20, 3, 0, {0x20, 0x10, 0x20, 0x11}},
        OrderCase{"BasepriHoldsTheLessUrgent", 0x40, 0x20, 3, 0x40, {0x20}},
        OrderCase{"BasepriBelowTheImplementedBitsMasksNothing", 0x20, 0x20, 3, 0x1F, {0x10, 0x11, 0x20}},
        OrderCase{"SubpriorityDoesNotPreempt", 0x20, 0x00, 1, 0, {0x10, 0x11, 0x20}, 5},
        OrderCase{"SubpriorityOrdersThePendingBeforeTheNumber", 0x20, 0x00, 3, 0, {0x20, 0x10, 0x11, 0x20}, 5},
        OrderCase{"GroupPriorityPreemptsUnderGrouping", 0x40, 0x00, 1, 0, {0x10, 0x20, 0x11}, 5},
        OrderCase{"BasepriMasksByGroupPriority", 0x20, 0x20, 1, 0x40, {}, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreInterrupts, PrimaskHoldsAPendingInterruptUntilCleared) {
  Simulator simulator;
  simulator.loadElf(programPath("interrupts"));
  simulator.writeWord(kRelease, 0);
  simulator.runFor(kSettle);
  simulator.writeWord(kIser0, 3);
  simulator.writeWord(kIspr0, 1);
  simulator.runFor(kSettle);
  EXPECT_TRUE(readLog(simulator).empty());
  EXPECT_EQ(simulator.readWord(kIspr0) & 1u, 1u);

  simulator.writeWord(kSelect, 0);
  simulator.writeWord(kRelease, 1);
  simulator.runFor(kSettle);
  EXPECT_EQ(readLog(simulator), (std::vector<std::uint32_t>{0x10, 0x11, 0x20}));
  EXPECT_GE(simulator.longestInterruptsMasked(), 2 * kSettle);
}

struct ForcedCase {
  const char* name;
  void (Simulator::*force)();
  const char* handler;
  const char* cause;
};

class CoreForced : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(CoreForced, ParksInItsHandlerAndStaysParked) {
  const ForcedCase& c = GetParam();
  Simulator simulator;
  simulator.loadElf(programPath("interrupts"));
  simulator.writeWord(kRelease, 0);  // even with interrupts masked
  simulator.runFor(kSettle);
  (simulator.*c.force)();
  const RunResult result = simulator.runFor(kSettle);
  ASSERT_EQ(result.reason, StopReason::Parked);
  ASSERT_TRUE(simulator.parked().has_value());
  EXPECT_EQ(simulator.parked()->handler, c.handler);
  EXPECT_EQ(simulator.parked()->cause, c.cause);
  EXPECT_NE(result.message.find(c.handler), std::string::npos) << result.message;

  const Cycle parkedAt = simulator.now();
  EXPECT_EQ(simulator.runFor(kSettle).reason, StopReason::Parked);
  EXPECT_EQ(simulator.now(), parkedAt);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreForced,
                         ::testing::Values(ForcedCase{"Nmi", &Simulator::forceNmi, "NmiSR", "NMI"},
                                           ForcedCase{"HardFault", &Simulator::forceHardFault, "FaultISR",
                                                      "forced HardFault"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ICSR.VECTPENDING follows every change that moves the most urgent pending exception: a
// pend, a clear, a disable, a priority write, a grouping change.
TEST(CoreInterrupts, PendingVectorFollowsEveryChangeOfTheMostUrgent) {
  constexpr std::uint32_t kIcer0 = 0xE000E180;
  Simulator simulator;
  simulator.loadElf(programPath("interrupts"));
  simulator.writeWord(kRelease, 0);
  simulator.runFor(kSettle);  // waits with PRIMASK set, so nothing is taken
  const auto vectPending = [&] { return (simulator.readWord(kIcsr) >> 12) & 0x1FF; };

  simulator.writeWord(kIspr0, 3);
  EXPECT_EQ(vectPending(), 0u) << "disabled lines are not candidates";
  simulator.writeWord(kIser0, 3);
  EXPECT_EQ(vectPending(), 16u) << "equal priority: the lower number";
  simulator.writeWord(kIpr0, 0x40);
  EXPECT_EQ(vectPending(), 17u) << "IRQ0 made less urgent";
  simulator.writeWord(kAircr, kVectorKey | 7u << 8);
  EXPECT_EQ(vectPending(), 17u) << "no group priority bits left: the subpriority decides";
  simulator.writeWord(kAircr, kVectorKey);
  simulator.writeWord(kIcpr0, 2);
  EXPECT_EQ(vectPending(), 16u) << "the most urgent cleared: the next one";
  simulator.writeWord(kIcer0, 1);
  EXPECT_EQ(vectPending(), 0u);
  simulator.writeWord(kIser0, 1);
  EXPECT_EQ(vectPending(), 16u) << "re-enabled while still pending";

  simulator.writeWord(kSelect, 0);
  simulator.writeWord(kRelease, 1);
  simulator.runFor(kSettle);
  EXPECT_EQ(readLog(simulator), (std::vector<std::uint32_t>{0x10, 0x20, 0x11}));
  EXPECT_EQ(vectPending(), 0u);
}

}  // namespace
}  // namespace sim::test
