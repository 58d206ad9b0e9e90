// Exception entry and return on stack pointers the processor cannot hold: bits [1:0] set by
// an UNPREDICTABLE write, or a stack outside SRAM. The architecture's answer, never a crash.
#include "core_test_support.h"

namespace sim::test {
namespace {

constexpr std::uint32_t kFrameRealigned = 1u << 9;  // stacked xPSR
constexpr std::uint32_t kStackingError = 1u << 12;  // CFSR.STKERR
constexpr std::uint32_t kUnstackingError = 1u << 11;

struct MisalignedCase {
  const char* name;
  std::uint32_t select;
  std::uint32_t handlerSp, realigned, threadSpAfter;
  const char* note;  // the one UNPREDICTABLE report, "" for none
};

void PrintTo(const MisalignedCase& c, std::ostream* out) { *out << c.name; }

class CoreMisalignedStack : public ::testing::TestWithParam<MisalignedCase> {};

TEST_P(CoreMisalignedStack, FrameAtTheAlignedAddressBelowAndReported) {
  const MisalignedCase& c = GetParam();
  Simulator simulator;
  loadCase(simulator, "odd_stacks", c.select);
  const RunResult result = simulator.runFor(10 * kSettle);
  ASSERT_EQ(result.reason, StopReason::TimeUp) << result.message;
  std::vector<std::uint32_t> log = readLog(simulator);
  ASSERT_EQ(log.size(), 3u);
  log[1] &= kFrameRealigned;
  EXPECT_EQ(log, (std::vector<std::uint32_t>{c.handlerSp, c.realigned, c.threadSpAfter}));
  EXPECT_EQ(simulator.reg(UC_ARM_REG_PC), symbolOf(simulator, "spin"));
  const std::vector<Unpredictable> notes = simulator.unpredictable();
  if (*c.note == '\0') {
    EXPECT_TRUE(notes.empty()) << notes.front().first;
    return;
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].first.find(c.note), std::string::npos) << notes[0].first;
  EXPECT_EQ(notes[0].count, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreMisalignedStack,
    ::testing::Values(
        MisalignedCase{"SvcFromSp102", 1, 0x200000E0, 0, 0x20000100,
                       "exception entry for SVCall with SP 0x20000102: SP bits [1:0] read as zero"},
        MisalignedCase{"SvcFromSp106", 2, 0x200000E0, kFrameRealigned, 0x20000104, "taken as 0x20000104"},
        MisalignedCase{"SvcFromSp106WithoutStackAlign", 3, 0x200000E4, 0, 0x20000104, "SP 0x20000106"},
        MisalignedCase{"InterruptFromSp103", 4, 0x200000E0, 0, 0x20000100,
                       "exception entry for interrupt 16 (IRQ 0) with SP 0x20000103"},
        // An extended frame is 8-byte aligned whatever CCR.STKALIGN says; SP itself is fine.
        MisalignedCase{"ExtendedFrameWithoutStackAlign", 10, 0x20000098, kFrameRealigned, 0x20000104, ""},
        MisalignedCase{"ReturnFromSp7FE2", 5, 0x20007FE0, 0, 0x20008000,
                       "exception return with SP 0x20007FE2: SP bits [1:0] read as zero on the Cortex-M4, so it is "
                       "taken as 0x20007FE0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnwritableCase {
  const char* name;
  std::uint32_t select;
  const char* handler;  // where the processor parks: a fault handler or "lockup"
  const char* cause;
  std::uint32_t cfsrBits;  // 0: not checked (a lockup takes no handler)
};

void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.name; }

class CoreUnwritableStack : public ::testing::TestWithParam<UnwritableCase> {};

// The stacking fault is taken in the exception's place (escalated to HardFault, which parks),
// or locks the processor up when not even HardFault can be taken.
TEST_P(CoreUnwritableStack, TakesTheStackingFaultOrLocksUp) {
  const UnwritableCase& c = GetParam();
  Simulator simulator;
  loadCase(simulator, "odd_stacks", c.select);
  const RunResult result = simulator.runFor(10 * kSettle);
  ASSERT_EQ(result.reason, StopReason::Parked) << result.message;
  ASSERT_TRUE(simulator.parked().has_value());
  EXPECT_EQ(simulator.parked()->handler, c.handler);
  EXPECT_NE(simulator.parked()->cause.find(c.cause), std::string::npos) << simulator.parked()->cause;
  EXPECT_NE(result.message.find(c.cause), std::string::npos) << result.message;
  if (c.cfsrBits != 0) {
    EXPECT_EQ(simulator.readWord(kCfsr) & (kStackingError | kUnstackingError), c.cfsrBits);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreUnwritableStack,
    ::testing::Values(
        UnwritableCase{"SvcBelowSram", 6, "FaultISR",
                       "bus fault: stacking the frame for SVCall at 0x1FFFFEE0, outside SRAM", kStackingError},
        UnwritableCase{"SvcInFlash", 7, "FaultISR", "stacking the frame for SVCall at 0x00000FE0", kStackingError},
        UnwritableCase{"NmiWithFaultsMasked", 8, "lockup", "stacking the frame for NMI at 0x1FFFFEE0", 0},
        UnwritableCase{"ReturnBelowSram", 9, "FaultISR",
                       "bus fault: unstacking the exception frame at 0x1FFFFF00, outside SRAM", kUnstackingError}),
    [](const auto& info) { return std::string(info.param.name); });

// A reset after the lockup starts from a clean state: nothing masked, nothing parked.
TEST(CoreUnwritableStack, ResetAfterALockupUnmasksAndRuns) {
  Simulator simulator;
  loadCase(simulator, "odd_stacks", 8);
  ASSERT_EQ(simulator.runFor(10 * kSettle).reason, StopReason::Parked);
  ASSERT_EQ(simulator.reg(UC_ARM_REG_FAULTMASK), 1u);
  simulator.reset();
  EXPECT_EQ(simulator.reg(UC_ARM_REG_FAULTMASK), 0u);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_BASEPRI), 0u);
  EXPECT_FALSE(simulator.parked().has_value());
  simulator.writeWord(kSelect, 1);
  EXPECT_EQ(simulator.runFor(10 * kSettle).reason, StopReason::TimeUp);
  EXPECT_EQ(readLog(simulator).size(), 3u);
}

// Found by the fuzz target (13 bytes of flash): the reset vector is not Thumb, the stack is in
// flash, and the HardFault vector points at the execute-never top of memory, where the engine
// would take every fetch for an exception return and spin without time passing.
TEST(CoreUnwritableStack, HandlerInTheSystemRegionLocksUpInsteadOfSpinning) {
  const std::vector<std::uint8_t> flash{0xE7, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xE7, 0xA3};
  Simulator simulator;
  simulator.loadFlash(flash);
  const RunResult result = simulator.runFor(10 * kSettle);
  ASSERT_EQ(result.reason, StopReason::Parked) << result.message;
  EXPECT_EQ(simulator.parked()->handler, "lockup");
  EXPECT_NE(result.message.find("vector 3 (HardFault) holds 0xFFFFFFA3, in the execute-never system region"),
            std::string::npos)
      << result.message;
  EXPECT_LT(simulator.now(), kSettle);
}

}  // namespace
}  // namespace sim::test
