// Byte and halfword accesses as the program makes them: a store reaches a register with its
// byte enables, and each register decides what the lanes left out mean.
#include <utility>

#include "core_test_support.h"
#include "engine_ram.h"

namespace sim::test {
namespace {

constexpr std::uint32_t kValue = 0x20000108;
constexpr std::uint32_t kKind = 0x2000010C;
constexpr std::uint32_t kIcer0 = 0xE000E180;
constexpr std::uint32_t kVtor = 0xE000ED08;
constexpr std::uint32_t kRcgcGpio = 0x400FE608;
constexpr std::uint32_t kGpioFPctl = 0x4002552C;

enum Kind : std::uint32_t { StoreByte, StoreHalf, LoadByte, LoadHalf };

struct NarrowCase {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> before;  // word writes first
  Kind kind;
  std::uint32_t address, value;
  std::uint32_t check;     // register read back after a store
  std::uint32_t expected;  // its value, or the value a load gives
};

class CoreNarrowAccess : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(CoreNarrowAccess, ReachesTheRegisterInItsLanes) {
  const NarrowCase& c = GetParam();
  Simulator simulator;
  simulator.loadElf(programPath("narrow"));
  simulator.writeWord(kRcgcGpio, 0x20);
  for (const auto& [address, value] : c.before) simulator.writeWord(address, value);
  simulator.writeWord(kSelect, c.address);
  simulator.writeWord(kValue, c.value);
  simulator.writeWord(kKind, c.kind);
  simulator.writeWord(kRelease, 1);
  simulator.runFor(kSettle);
  ASSERT_FALSE(simulator.parked().has_value()) << simulator.parked()->cause;
  if (c.kind == LoadByte || c.kind == LoadHalf) {
    EXPECT_EQ(readLog(simulator), std::vector<std::uint32_t>{c.expected});
  } else {
    EXPECT_EQ(simulator.readWord(c.check), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreNarrowAccess,
    ::testing::Values(
        NarrowCase{"PriorityByteKeepsItsNeighbours", {{kIpr0, 0xE0C0A080}}, StoreByte, kIpr0 + 1, 0x20, kIpr0,
                   0xE0C02080},
        NarrowCase{"PriorityHalfwordKeepsItsNeighbours", {{kIpr0, 0xE0C0A080}}, StoreHalf, kIpr0 + 2, 0x4020,
                   kIpr0, 0x4020A080},
        NarrowCase{"VectorTableHalfwordKeepsTheLowHalf", {{kVtor, 0x00010400}}, StoreHalf, kVtor + 2, 0x0002, kVtor,
                   0x00020400},
        NarrowCase{"ClearEnableByteClearsOnlyItsLane", {{kIser0, 0x0303}}, StoreByte, kIcer0 + 1, 0x01, kIser0,
                   0x0203},
        NarrowCase{"SetPendingHalfwordSetsOnlyItsLanes", {{kIser0, 0}}, StoreHalf, kIspr0 + 2, 0x0001, kIspr0,
                   0x00010000},
        NarrowCase{"PinFunctionByteKeepsTheOtherPins", {{kGpioFPctl, 0x77777770}}, StoreByte, kGpioFPctl + 1, 0x22,
                   kGpioFPctl, 0x77772270},
        NarrowCase{"ByteLoadTakesItsLane", {{kIpr0, 0xE0C0A080}}, LoadByte, kIpr0 + 3, 0, 0, 0xE0},
        NarrowCase{"HalfwordLoadTakesItsLanes", {{kIpr0, 0xE0C0A080}}, LoadHalf, kIpr0 + 2, 0, 0, 0xE0C0}),
    [](const auto& info) { return std::string(info.param.name); });

// Data RAM goes to the last slots of the first descriptor table past the blocks mapped before
// it, so that no table it shares can hold code mapped before or after it.
TEST(EngineRam, PlacesDataRamAtTheEndOfATableOfItsOwn) {
  using namespace engine_ram;
  struct Placement {
    std::uint64_t ramBefore, size;
  };
  for (const Placement p : {Placement{0x40000, 0x8000}, Placement{0, 0x8000}, Placement{kDescriptorTable, 0x8000},
                            Placement{kDescriptorTable + 1, 0x10000}, Placement{0x3F000, 0x18000}}) {
    const std::uint64_t start = roundUp(p.ramBefore, kRamAlignment) + paddingBefore(p.ramBefore, p.size);
    const std::uint64_t table = start / kDescriptorTable;
    SCOPED_TRACE(testing::Message() << "before " << p.ramBefore << ", size " << p.size);
    EXPECT_EQ(start % kRamAlignment, 0u);
    EXPECT_GT(table * kDescriptorTable, p.ramBefore == 0 ? 0 : p.ramBefore - 1) << "shares a table with code";
    EXPECT_EQ(start + roundUp(p.size, kRamAlignment), (table + 1) * kDescriptorTable);
  }
}

}  // namespace
}  // namespace sim::test
