// Blocks of Thumb code decoded as the core sees them: their cost on a Cortex-M4 at zero wait
// states (before the refill of a taken branch at their end), and which of them are loops the
// core may skip over.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "thumb_block.h"

namespace sim::test {
namespace {

std::vector<std::uint8_t> bytesOf(const std::vector<std::uint16_t>& halfwords) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t h : halfwords) {
    bytes.push_back(static_cast<std::uint8_t>(h & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return bytes;
}

struct CostCase {
  const char* name;
  const char* assembly;
  std::vector<std::uint16_t> code;
  std::uint32_t instructions;
  std::uint32_t cycles;
};

void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name << ": " << c.assembly; }

class BlockCost : public ::testing::TestWithParam<CostCase> {};

TEST_P(BlockCost, MatchesTheInstructionTiming) {
  const CostCase& c = GetParam();
  const ThumbBlock block = decodeThumbBlock(bytesOf(c.code));
  EXPECT_EQ(block.instructions, c.instructions);
  EXPECT_EQ(block.cycles, c.cycles);
}

const CostCase kCostCases[] = {
    {"alu", "adds r0,r1,r2; lsls r3,#26; ands r0,r1; muls r0,r1", {0x1888, 0x069B, 0x4008, 0x4348}, 4, 4},
    {"load", "ldr r3,[r0,#24]", {0x6983}, 1, 2},
    {"loads_pipelined", "ldr r3,[r0,#24]; ldr r1,[r2,#4]", {0x6983, 0x6851}, 2, 3},
    {"load_store_pipelined", "ldr r1,[r2,#4]; str r1,[r0]", {0x6851, 0x6001}, 2, 3},
    {"store_immediate", "str r1,[r0,#4]", {0x6041}, 1, 1},
    {"store_register_offset", "str r1,[r0,r2]", {0x5081}, 1, 2},
    {"stores_in_a_row", "str r1,[r0]; str r2,[r0,#4]", {0x6001, 0x6042}, 2, 2},
    {"nothing_overlaps_a_store", "str r1,[r0]; ldr r2,[r3]", {0x6001, 0x681A}, 2, 3},
    {"load_then_register_store", "ldr r1,[r2,#4]; str r1,[r0,r3]", {0x6851, 0x50C1}, 2, 3},
    {"address_interlock", "adds r0,#4; ldr r1,[r0]", {0x3004, 0x6801}, 2, 1 + 2 + kAddressInterlock},
    {"interlock_on_the_offset", "movs r2,#8; ldr r1,[r0,r2]", {0x2208, 0x5881}, 2, 1 + 2 + kAddressInterlock},
    {"interlocked_store", "sub sp,#8; str r0,[sp,#4]", {0xB082, 0x9001}, 2, 1 + 1 + kAddressInterlock},
    {"no_interlock_elsewhere", "adds r3,#4; ldr r1,[r0]", {0x3304, 0x6801}, 2, 3},
    {"dependent_address", "ldr r2,[r1]; ldr r1,[r2,#4]", {0x680A, 0x6851}, 2, 4},
    {"literal_then_through_it", "ldr r2,=lit; ldr r3,[r2]", {0x4A05, 0x6813}, 2, 4},
    {"alu_between_loads", "ldr r3,[r0,#24]; adds r0,r1,r2; ldr r1,[r2,#4]", {0x6983, 0x1888, 0x6851}, 3, 5},
    {"wide_loads", "ldr.w r1,[r2,#256]; ldrb.w r0,[r1,#1]", {0xF8D2, 0x1100, 0xF891, 0x0001}, 2, 4},
    {"push", "push {r4,r5,lr}", {0xB530}, 1, 4},
    {"pop_pc", "pop {r4,r5,pc}", {0xBD30}, 1, 3 + 1 + kUnspeculatedRefill},
    {"pop_wide_pc", "pop.w {r4-r11,pc}", {0xE8BD, 0x8FF0}, 1, 9 + 1 + kUnspeculatedRefill},
    {"ldm", "ldmia r0!,{r1-r3}", {0xC80E}, 1, 4},
    {"stm", "stmia r0!,{r1,r2}", {0xC006}, 1, 3},
    {"divide", "udiv r0,r0,r1; sdiv r0,r0,r1", {0xFBB0, 0xF0F1, 0xFB90, 0xF0F1}, 2, 2 * kDivideCycles},
    {"long_multiply", "umull r0,r1,r2,r3; mla r0,r1,r2,r3", {0xFBA2, 0x0103, 0xFB01, 0x3002}, 2, 2},
    {"dual", "ldrd r0,r1,[r2]; strd r0,r1,[r2,#8]", {0xE9D2, 0x0100, 0xE9C2, 0x0102}, 2, 6},
    {"load_pc", "ldr pc,[sp],#4", {0xF85D, 0xFB04}, 1, 2 + kUnspeculatedRefill},
    {"branches", "bx lr", {0x4770}, 1, 1},
    {"bl", "bl .+100", {0xF000, 0xF830}, 1, 1},
    {"table_branch", "tbb [pc,r0]", {0xE8DF, 0xF000}, 1, 2 + 1 + kUnspeculatedRefill},
    {"if_then", "it eq; moveq r0,#1", {0xBF08, 0x2001}, 2, 2},
    {"status", "cpsid i; msr basepri,r0; mrs r0,primask", {0xB672, 0xF380, 0x8811, 0xF3EF, 0x8010}, 3, 3},
    {"barriers", "dmb; dsb; isb", {0xF3BF, 0x8F5F, 0xF3BF, 0x8F4F, 0xF3BF, 0x8F6F}, 3, 4},
    {"fp_arithmetic", "vadd.f32; vmul.f32; vneg.f32; vcmp.f32", {0xEE30, 0x0A81, 0xEE20, 0x0A81, 0xEEB1, 0x0A60, 0xEEB4, 0x0A60}, 4, 4},
    {"fp_divide_sqrt", "vdiv.f32 s0,s1,s2; vsqrt.f32 s0,s1", {0xEE80, 0x0A81, 0xEEB1, 0x0AE0}, 2, 28},
    {"fp_multiply_accumulate", "vmla.f32; vfma.f32", {0xEE00, 0x0A81, 0xEEA0, 0x0A81}, 2, 6},
    {"fp_load_store", "vldr s0,[r0]; vstr s0,[r0,#4]", {0xED90, 0x0A00, 0xED80, 0x0A01}, 2, 4},
    {"fp_push_pop", "vpush {s16-s19}; vpop {s16-s19}", {0xED2D, 0x8A04, 0xECBD, 0x8A04}, 2, 10},
    {"fp_push_doubles", "vpush {d8-d9}", {0xED2D, 0x8B04}, 1, 5},
    {"fp_transfers", "vmov r0,s0; vmrs APSR_nzcv,fpscr; vmov r0,r1,d0", {0xEE10, 0x0A10, 0xEEF1, 0xFA10, 0xEC51, 0x0B10}, 3, 4},
    {"delay_pass", "subs r0,#1; bne .-2", {0x3801, 0xD1FD}, 2, 2},
    {"uart_wait_pass", "ldr r3,[r0,#24]; lsls r3,#26; bmi .-4", {0x6983, 0x069B, 0xD4FC}, 3, 4},
};

INSTANTIATE_TEST_SUITE_P(Cortex, BlockCost, ::testing::ValuesIn(kCostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The refill of a taken branch: one cycle, two when the target is a 32-bit instruction on a
// halfword boundary (it needs two fetches). The delay loop's pass is then 1 + (1 + 1).
TEST(BranchRefill, DependsOnTheTargetsWidthAndAlignment) {
  const ThumbBlock narrow = decodeThumbBlock(bytesOf({0x3801, 0xD1FD}));
  const ThumbBlock wide = decodeThumbBlock(bytesOf({0xF8D2, 0x1100, 0x4770}));
  EXPECT_FALSE(narrow.firstIsWide);
  EXPECT_TRUE(wide.firstIsWide);
  EXPECT_EQ(refillCycles(narrow, 0x100), 1u);
  EXPECT_EQ(refillCycles(narrow, 0x102), 1u);
  EXPECT_EQ(refillCycles(wide, 0x100), 1u);
  EXPECT_EQ(refillCycles(wide, 0x102), 2u);
  EXPECT_EQ(narrow.cycles + refillCycles(narrow, 0x100), 3u);
  EXPECT_EQ(narrow.countdownRegister, 0);
}

// A block split between two loads (a single step, a breakpoint, a page end) costs what the
// unsplit block does: the second load still overlaps the first, unless it needs its result;
// nothing overlaps a store.
TEST(BlockBoundary, NeighbouringLoadsPipelineAcrossIt) {
  const auto tail = [](std::vector<std::uint16_t> code) { return accessTail(decodeThumbBlock(bytesOf(code))); };
  const ThumbBlock independent = decodeThumbBlock(bytesOf({0x6851}));  // ldr r1,[r2,#4]
  const ThumbBlock throughR2 = decodeThumbBlock(bytesOf({0x6813}));    // ldr r3,[r2]
  EXPECT_EQ(pipelinedWith(tail({0x6983}), independent), 1u);          // after ldr r3,[r0,#24]
  EXPECT_EQ(pipelinedWith(tail({0x6001}), independent), 0u);          // after str r1,[r0]: nothing overlaps a store
  EXPECT_EQ(pipelinedWith(tail({0x680A}), independent), 0u);          // after ldr r2,[r1]: needs r2
  EXPECT_EQ(pipelinedWith(tail({0x680A}), throughR2), 0u);
  EXPECT_EQ(pipelinedWith(tail({0x1888}), independent), 0u);          // after adds
  EXPECT_EQ(pipelinedWith(tail({0x6983}), decodeThumbBlock(bytesOf({0x1888}))), 0u);
  const ThumbBlock whole = decodeThumbBlock(bytesOf({0x6983, 0x6851}));
  EXPECT_EQ(whole.cycles, decodeThumbBlock(bytesOf({0x6983})).cycles + independent.cycles -
                              pipelinedWith(tail({0x6983}), independent));
}

struct PollCase {
  const char* name;
  const char* assembly;
  std::vector<std::uint16_t> code;
  bool polls;
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name << ": " << c.assembly; }

class PollingLoop : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollingLoop, IsRecognisedOnlyWhenEveryPassLeavesTheSameState) {
  const PollCase& c = GetParam();
  EXPECT_EQ(decodeThumbBlock(bytesOf(c.code)).pollsInPlace, c.polls);
}

const PollCase kPollCases[] = {
    {"fifo_room", "ldr r3,[r0,#24]; lsls r3,#26; bmi <start>", {0x6983, 0x069B, 0xD4FC}, true},
    {"ready_bit", "ldr r1,[r2]; tst r3,r1; beq <start>", {0x6811, 0x420B, 0xD0FC}, true},
    {"wide_forms", "ldr.w r1,[r2,#256]; tst.w r1,#32; beq.w <start>", {0xF8D2, 0x1100, 0xF011, 0x0F20, 0xF43F, 0xAFFA}, true},
    {"address_from_literal", "ldr r2,=reg; ldr r3,[r2]; ubfx r3,r3,#5,#1; cmp r3,#1; beq <start>",
     {0x4A05, 0x6813, 0xF3C3, 0x1340, 0x2B01, 0xD0F9}, true},
    {"counts_its_passes", "adds r4,#1; ldr r3,[r0,#24]; lsls r3,#26; bmi <start>", {0x3401, 0x6983, 0x069B, 0xD4FB}, false},
    {"walks_memory", "ldr r3,[r0],#4; cmp r3,#0; beq <start>", {0xF850, 0x3B04, 0x2B00, 0xD0FB}, false},
    {"stores", "ldr r3,[r0]; str r3,[r1]; bne <start>", {0x6803, 0x600B, 0xD1FC}, false},
    {"loads_nothing", "tst.w r0,#1; beq <start>", {0xF010, 0x0F01, 0xD0FC}, false},
    {"branches_elsewhere", "ldr r3,[r0]; cmp r3,#0; beq <other>", {0x6803, 0x2B00, 0xD0F9}, false},
    {"carries_a_flag_over", "ldr r3,[r0]; adcs r3,r3; bcs <start>", {0x6803, 0x415B, 0xD2FC}, false},
    {"returns", "ldr r3,[r0]; bx lr", {0x6803, 0x4770}, false},
    {"delay_loop", "subs r0,#1; bne <start>", {0x3801, 0xD1FD}, false},
};

INSTANTIATE_TEST_SUITE_P(Cortex, PollingLoop, ::testing::ValuesIn(kPollCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::test
