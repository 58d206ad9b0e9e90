// Faults escalate to HardFault and park the processor in FaultISR with the cause named;
// the controls beside them show the same access succeeding once it is allowed.
#include "core_test_support.h"
#include "sim/gpio_model.h"

namespace sim::test {
namespace {

constexpr std::uint32_t kHardFaultForced = 1u << 30;

struct FaultCase {
  const char* name;
  std::uint32_t select;
  StopReason reason;
  const char* handler;  // "" when the run must not park
  const char* cause;    // substring of the parked cause or the trap message
  std::uint32_t cfsrBits;
};

class CoreFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CoreFaults, EndAsExpected) {
  const FaultCase& c = GetParam();
  Simulator simulator;
  loadCase(simulator, "faults", c.select);
  const RunResult result = simulator.runFor(10 * kSettle);
  ASSERT_EQ(result.reason, c.reason) << result.message;
  if (c.reason == StopReason::TimeUp) {
    EXPECT_FALSE(simulator.parked().has_value());
    EXPECT_EQ(simulator.reg(UC_ARM_REG_PC), symbolOf(simulator, "spin"));
    return;
  }
  EXPECT_NE(result.message.find(c.cause), std::string::npos) << result.message;
  if (c.reason == StopReason::RomTrap) return;
  ASSERT_TRUE(simulator.parked().has_value());
  EXPECT_EQ(simulator.parked()->handler, c.handler);
  EXPECT_NE(simulator.parked()->cause.find(c.cause), std::string::npos) << simulator.parked()->cause;
  EXPECT_EQ(simulator.readWord(kCfsr) & c.cfsrBits, c.cfsrBits);
  if (c.cfsrBits != 0) {
    EXPECT_EQ(simulator.readWord(kHfsr) & kHardFaultForced, kHardFaultForced);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreFaults,
    ::testing::Values(
        FaultCase{"FlashWrite", 1, StopReason::Parked, "FaultISR", "bus fault: write to flash at 0x00000100",
                  1u << 9},
        FaultCase{"UnmappedRead", 2, StopReason::Parked, "FaultISR",
                  "bus fault: read of unmapped address 0x30000000", 1u << 9},
        FaultCase{"ScratchRead", 11, StopReason::Parked, "FaultISR",
                  "bus fault: read of unmapped address 0x60000000", 1u << 9},
        FaultCase{"GatedPeripheral", 3, StopReason::Parked, "FaultISR", "TIMER0 at 0x40030000 while its clock gate is off",
                  1u << 9},
        FaultCase{"ClockedPeripheral", 4, StopReason::TimeUp, "", "", 0},
        FaultCase{"UndefinedInstruction", 5, StopReason::Parked, "FaultISR", "undefined instruction", 1u << 16},
        FaultCase{"FloatingPointDenied", 6, StopReason::Parked, "FaultISR", "CPACR denies CP10/CP11", 1u << 19},
        FaultCase{"FloatingPointAllowed", 7, StopReason::TimeUp, "", "", 0},
        FaultCase{"RomTrap", 8, StopReason::RomTrap, "",
                  "ROM operation group 1 slot 1 is not provided by the simulated device ROM", 0},
        FaultCase{"UnexpectedInterrupt", 9, StopReason::Parked, "IntDefaultHandler", "interrupt 18 (IRQ 2)", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A precise bus fault stacks the faulting access's own address with nothing after it run, so
// a handler that steps the stacked PC over it resumes as on the chip.
struct PreciseFaultCase {
  const char* name;
  std::uint32_t select;
  const char* access;  // the faulting instruction's label
  std::uint32_t address;
};

class CorePreciseFaults : public ::testing::TestWithParam<PreciseFaultCase> {};

TEST_P(CorePreciseFaults, StackTheAccessAndRunNothingAfterIt) {
  constexpr std::uint32_t kPreciseWithAddress = (1u << 9) | (1u << 15);  // PRECISERR, BFARVALID
  constexpr std::uint32_t kUntouched = 0x5555;
  const PreciseFaultCase& c = GetParam();
  Simulator simulator;
  loadCase(simulator, "bus_faults", c.select);
  const RunResult result = simulator.runFor(10 * kSettle);
  ASSERT_EQ(result.reason, StopReason::TimeUp) << result.message;
  EXPECT_EQ(simulator.reg(UC_ARM_REG_PC), symbolOf(simulator, "spin"));
  const std::uint32_t access = symbolOf(simulator, c.access);
  // Stacked PC, CFSR, BFAR from the handler; a load's target (r0) and the count after it.
  EXPECT_EQ(readLog(simulator), (std::vector<std::uint32_t>{access, kPreciseWithAddress, c.address, kUntouched, 2}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorePreciseFaults,
    ::testing::Values(PreciseFaultCase{"Narrow", 1, "fault_narrow", 0x40030000},
                      PreciseFaultCase{"Wide", 2, "fault_wide", 0x4003001C},
                      PreciseFaultCase{"RegisterOffset", 3, "fault_register_offset", 0x40030004},
                      PreciseFaultCase{"Halfword", 4, "fault_halfword", 0x40030002},
                      PreciseFaultCase{"Multiple", 5, "fault_multiple", 0x40030000},
                      PreciseFaultCase{"Unmapped", 6, "fault_unmapped", 0x30000008},
                      PreciseFaultCase{"FlashStore", 7, "fault_flash_store", 0x00000100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreFaults, FlashWriteRecordsTheFaultAddress) {
  Simulator simulator;
  loadCase(simulator, "faults", 1);
  const std::uint32_t before = simulator.readWord(0x100);
  simulator.runFor(10 * kSettle);
  EXPECT_EQ(simulator.readWord(kBfar), 0x100u);
  EXPECT_EQ(simulator.readWord(0x100), before);
}

TEST(CoreBitBand, PeripheralAliasChangesOneRegisterBit) {
  Simulator simulator;
  loadCase(simulator, "faults", 10);
  ASSERT_EQ(simulator.runFor(10 * kSettle).reason, StopReason::TimeUp);
  EXPECT_EQ(simulator.gpio('F').read(0x400), 0x02u);  // DIR
  EXPECT_TRUE(simulator.pinLevel('F', 1));
  EXPECT_FALSE(simulator.pinLevel('F', 2));
  EXPECT_EQ(simulator.readWord(0x20000108), 1u);
}

}  // namespace
}  // namespace sim::test
