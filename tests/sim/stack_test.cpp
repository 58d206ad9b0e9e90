// The main stack's figures: where the stack lies, how deep it went, and that measuring it
// leaves the image's own SRAM contents alone.
#include <optional>

#include "core_test_support.h"
#include "elf_writer.h"
#include "scratch_dir.h"

namespace sim::test {
namespace {

// The program's data sits at the SRAM base below a stack at the top of SRAM; the start-up
// clears the storage after the data, then pushes four registers.
TEST(CoreStack, DataBelowTheStackIsKeptAndLeftOutOfItsFigures) {
  Simulator simulator;
  simulator.loadElf(programPath("sram_data"));
  const std::uint32_t loaded = symbolOf(simulator, "loaded_word");
  ASSERT_EQ(loaded, 0x20000000u);
  EXPECT_EQ(simulator.readWord(loaded), 0x12345678u);
  ASSERT_EQ(simulator.runUntilPc(symbolOf(simulator, "spin"), kSettle).reason, StopReason::ConditionMet);
  EXPECT_EQ(simulator.readWord(loaded), 0x12345678u);

  const std::optional<StackUse> stack = simulator.stackUse();
  ASSERT_TRUE(stack.has_value());
  EXPECT_EQ(stack->top, 0x20008000u);
  EXPECT_EQ(stack->base, symbolOf(simulator, "zeroed_end"));
  EXPECT_EQ(stack->used(), 16u);
  EXPECT_EQ(stack->size(), 0x20008000u - symbolOf(simulator, "zeroed_end"));
  EXPECT_EQ(simulator.stackLowWater(), 0x20008000u - 16);
}

// A reset paints the stack again but not the data the image brought with it.
TEST(CoreStack, ResetRepaintsOnlyTheStack) {
  Simulator simulator;
  simulator.loadElf(programPath("sram_data"));
  simulator.runUntilPc(symbolOf(simulator, "spin"), kSettle);
  simulator.reset();
  EXPECT_EQ(simulator.readWord(symbolOf(simulator, "loaded_word")), 0x12345678u);
  EXPECT_EQ(simulator.stackUse().value().used(), 0u);
}

struct StackCase {
  const char* name;
  std::uint32_t initialSp;
  std::vector<ElfSegment> sram;        // segments beside the vector table
  std::optional<std::uint32_t> base;  // nullopt: no stack figures
};

void PrintTo(const StackCase& c, std::ostream* out) { *out << c.name; }

class CoreStackPlacement : public ::testing::TestWithParam<StackCase> {};

TEST_P(CoreStackPlacement, FiguresOnlyForAStackInSram) {
  const StackCase& c = GetParam();
  std::vector<ElfSegment> segments{idleVectorTable(c.initialSp)};
  segments.insert(segments.end(), c.sram.begin(), c.sram.end());
  const testsupport::ScratchDir dir;
  Simulator simulator;
  simulator.loadElf(writeElf(dir / "stack.elf", segments));
  simulator.runFor(kSettle);
  const std::optional<StackUse> stack = simulator.stackUse();
  ASSERT_EQ(stack.has_value(), c.base.has_value());
  if (!stack) return;
  EXPECT_EQ(stack->top, c.initialSp);
  EXPECT_EQ(stack->base, *c.base);
  EXPECT_EQ(stack->used(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreStackPlacement,
    ::testing::Values(
        StackCase{"TopOfSram", 0x20008000, {}, 0x20000000},
        StackCase{"SystemRegion", 0xE0000010, {}, std::nullopt},
        StackCase{"Flash", 0x00001000, {}, std::nullopt},
        StackCase{"PastTheEndOfSram", 0x20008004, {}, std::nullopt},
        StackCase{"NothingBelowIt", 0x20000000, {}, std::nullopt},
        // Zeroed storage below the stack is the image's, not the stack's.
        StackCase{"AboveZeroedStorage", 0x20008000, {{0x20000000, {}, 0x80}}, 0x20000080},
        // A reservation that ends at the initial SP is the stack's own (the firmware's layout).
        StackCase{"OwnReservation", 0x20000100, {{0x20000000, {}, 0x100}}, 0x20000000},
        StackCase{"AboveLoadedData", 0x20008000, {{0x20001000, littleEndianWords({0x12345678})}}, 0x20001004},
        // Data copied from flash by the start-up occupies its run address.
        StackCase{"AboveCopiedData", 0x20008000, {{0x100, littleEndianWords({1, 2}), 0, 0x20000400}}, 0x20000408},
        StackCase{"DataUpToTheStackTop", 0x20001004, {{0x20001000, littleEndianWords({7})}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::test
