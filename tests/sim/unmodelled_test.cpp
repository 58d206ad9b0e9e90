// Accesses to registers that no model implements: counted per register with the first PC and
// access, and in strict mode a stop right there.
#include <cstdio>

#include "core_test_support.h"

namespace sim::test {
namespace {

constexpr std::uint32_t kGpioFMask = 0x410;
constexpr std::uint32_t kRegisterSelect = 0xDF4;

std::string hex(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

TEST(CoreUnmodelled, EachRegisterIsCountedWithItsFirstAccess) {
  Simulator simulator;
  simulator.loadElf(programPath("unmodelled"));
  const RunResult result = simulator.runFor(kSettle);
  EXPECT_EQ(result.reason, StopReason::TimeUp);

  const auto accesses = simulator.unmodelledAccesses();
  ASSERT_EQ(accesses.size(), 2u);
  const UnmodelledAccess& mask = accesses[0];  // by address: the GPIO window comes first
  EXPECT_EQ(mask.peripheral, "GPIOF");
  EXPECT_EQ(mask.offset, kGpioFMask);
  EXPECT_EQ(mask.count, 2u);
  EXPECT_FALSE(mask.write);
  EXPECT_EQ(mask.size, 4u);
  EXPECT_EQ(mask.pc, symbolOf(simulator, "mask_read"));

  const UnmodelledAccess& selector = accesses[1];
  EXPECT_EQ(selector.peripheral, "SCS");
  EXPECT_EQ(selector.offset, kRegisterSelect);
  EXPECT_EQ(selector.count, 1u);
  EXPECT_TRUE(selector.write);
  EXPECT_EQ(selector.size, 2u);
  EXPECT_EQ(selector.pc, symbolOf(simulator, "scs_write"));
  EXPECT_GT(mask.cycle, 0u);
  EXPECT_LE(mask.cycle, selector.cycle);
}

// The engine ends a run between blocks, so the stop comes after the block that made the
// access; the message names the access itself.
TEST(CoreUnmodelled, StrictStopsAtTheFirstAndGoesOnWhenRunAgain) {
  SimulatorOptions options;
  options.strict = true;
  Simulator simulator(options);
  simulator.loadElf(programPath("unmodelled"));
  const std::uint32_t readAt = symbolOf(simulator, "mask_read");

  const RunResult first = simulator.runFor(kSettle);
  ASSERT_EQ(first.reason, StopReason::Unmodelled);
  EXPECT_LT(first.cycle, 100u);
  EXPECT_NE(first.message.find("GPIOF offset 0x410, read of 4 bytes at PC " + hex(readAt) + " (ResetISR)"),
            std::string::npos)
      << first.message;
  EXPECT_LT(simulator.reg(UC_ARM_REG_PC) - readAt, 0x10u) << "stopped near the access, not at the end of the run";

  EXPECT_EQ(simulator.runFor(kSettle).reason, StopReason::TimeUp);
  const auto accesses = simulator.unmodelledAccesses();
  ASSERT_EQ(accesses.size(), 2u);
  EXPECT_EQ(accesses[0].count, 2u);
  EXPECT_EQ(accesses[1].count, 1u);
}

}  // namespace
}  // namespace sim::test
