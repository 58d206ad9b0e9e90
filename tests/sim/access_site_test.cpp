// Finding the load or store of a block that made a device access, from the registers the
// access used: each addressing form, literal loads left out, and the choice among matches.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "access_site.h"

namespace sim {
namespace {

constexpr std::uint32_t kBlock = 0x1000;
constexpr std::uint32_t kDevice = 0x40025000;

struct SiteCase {
  const char* name;
  std::vector<std::uint16_t> halfwords;
  std::vector<std::pair<unsigned, std::uint32_t>> registers;  // the others hold 0
  std::uint32_t address;
  unsigned ordinal;
  std::optional<std::uint32_t> site;  // offset into the block
};

void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

class AccessSite : public ::testing::TestWithParam<SiteCase> {};

TEST_P(AccessSite, NamesTheInstructionWhoseAddressingYieldsTheAccess) {
  const SiteCase& c = GetParam();
  std::vector<std::uint8_t> code;
  for (std::uint16_t halfword : c.halfwords) {
    code.push_back(static_cast<std::uint8_t>(halfword));
    code.push_back(static_cast<std::uint8_t>(halfword >> 8));
  }
  CoreRegisterValues registers{};
  for (const auto& [n, value] : c.registers) registers[n] = value;
  const auto site = findAccessSite(code, kBlock, registers, c.address, c.ordinal);
  if (c.site) {
    ASSERT_TRUE(site.has_value());
    EXPECT_EQ(*site - kBlock, *c.site);
  } else {
    EXPECT_FALSE(site.has_value()) << *site;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AccessSite,
    ::testing::Values(
        SiteCase{"WordImmediate", {0x2305, 0x6848}, {{1, kDevice}}, kDevice + 4, 1, 2},           // ldr r0, [r1, #4]
        SiteCase{"ByteImmediate", {0x715A}, {{3, kDevice}}, kDevice + 5, 1, 0},                   // strb r2, [r3, #5]
        SiteCase{"HalfwordImmediate", {0x8848}, {{1, kDevice}}, kDevice + 2, 1, 0},               // ldrh r0, [r1, #2]
        SiteCase{"RegisterOffset", {0x5888}, {{1, kDevice}, {2, 0x10}}, kDevice + 0x10, 1, 0},   // ldr r0, [r1, r2]
        SiteCase{"WideImmediate12", {0xF8D1, 0x0123}, {{1, kDevice}}, kDevice + 0x123, 1, 0},     // ldr.w r0, [r1, #0x123]
        SiteCase{"WideNegativeImmediate8", {0xF851, 0x0C08}, {{1, kDevice + 8}}, kDevice, 1, 0},  // ldr r0, [r1, #-8]
        SiteCase{"WideShiftedRegister", {0xF841, 0x0022}, {{1, kDevice}, {2, 3}}, kDevice + 12, 1, 0},  // str.w r0, [r1, r2, lsl #2]
        SiteCase{"DualSecondWord", {0xE9D2, 0x0102}, {{2, kDevice}}, kDevice + 12, 1, 0},         // ldrd r0, r1, [r2, #8]
        SiteCase{"MultipleLaterRegister", {0xC90C}, {{1, kDevice}}, kDevice + 4, 1, 0},           // ldmia r1!, {r2, r3}
        SiteCase{"LiteralLoadIsNeverTheSite", {0x4801}, {}, kDevice, 1, std::nullopt},            // ldr r0, [pc, #4]
        SiteCase{"NoMatchingAddress", {0x6848}, {{1, kDevice}}, kDevice + 8, 1, std::nullopt},
        // str r2, [r1] then ldr r0, [r1]: both match; the device access count decides.
        SiteCase{"SecondAccessOfTwoMatching", {0x600A, 0x6808}, {{1, kDevice}}, kDevice, 2, 2},
        SiteCase{"FirstAccessOfTwoMatching", {0x600A, 0x6808}, {{1, kDevice}}, kDevice, 1, 0},
        SiteCase{"CountPastTheEndTakesTheFirstMatch", {0x600A, 0x6808}, {{1, kDevice}}, kDevice, 5, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim
