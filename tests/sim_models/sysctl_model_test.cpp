#include <gtest/gtest.h>

#include "sim/sysctl_model.h"

namespace sim {
namespace {

using namespace sysctl_reg;

// A peripheral id 0xF000xxyy names offset xx in the PP, RCGC and PR blocks and bit yy.
constexpr std::uint32_t kPresentBlock = 0x300;
constexpr std::uint32_t kGateBlock = 0x600;
constexpr std::uint32_t kReadyBlock = 0xA00;
std::uint32_t idRegister(std::uint32_t id) { return (id >> 8) & 0xFF; }
std::uint32_t idBit(std::uint32_t id) { return 1u << (id & 0xFF); }

struct IdCase {
  std::uint32_t id;
  ClockGate gate;
};

TEST(SysCtlModel, PeripheralIdsReachTheirGateReadyAndPresentBits) {
  const IdCase cases[] = {
      {0xF0000800, {GateClass::Gpio, 0}},  {0xF0000805, {GateClass::Gpio, 5}},
      {0xF0000400, {GateClass::Timer, 0}}, {0xF0000401, {GateClass::Timer, 1}},
      {0xF0001800, {GateClass::Uart, 0}},  {0xF0001802, {GateClass::Uart, 2}},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    SysCtlModel sysctl;
    const std::uint32_t reg = idRegister(c.id), bit = idBit(c.id);
    EXPECT_TRUE(sysctl.read(kPresentBlock + reg) & bit);
    EXPECT_FALSE(sysctl.clockEnabled(c.gate));
    EXPECT_EQ(sysctl.read(kReadyBlock + reg) & bit, 0u);

    sysctl.write(kGateBlock + reg, sysctl.read(kGateBlock + reg) | bit);
    EXPECT_TRUE(sysctl.clockEnabled(c.gate));
    EXPECT_EQ(sysctl.read(kGateBlock + reg), bit);
    EXPECT_EQ(sysctl.read(kReadyBlock + reg), bit);

    sysctl.write(kGateBlock + reg, 0);
    EXPECT_FALSE(sysctl.clockEnabled(c.gate));
    EXPECT_EQ(sysctl.read(kReadyBlock + reg), 0u);
  }
}

TEST(SysCtlModel, AbsentPeripheralIsNotPresentAndItsGateDoesNotStick) {
  SysCtlModel sysctl;
  sysctl.markAbsent({GateClass::Uart, 1});
  EXPECT_EQ(sysctl.read(PPUART), 0xFDu);
  EXPECT_FALSE(sysctl.present({GateClass::Uart, 1}));
  EXPECT_TRUE(sysctl.present({GateClass::Uart, 0}));
  EXPECT_TRUE(sysctl.present({GateClass::Timer, 1}));

  sysctl.write(RCGCUART, 0x7);
  EXPECT_EQ(sysctl.read(RCGCUART), 0x5u);
  EXPECT_EQ(sysctl.read(PRUART), 0x5u);
  EXPECT_FALSE(sysctl.clockEnabled({GateClass::Uart, 1}));
  EXPECT_TRUE(sysctl.clockEnabled({GateClass::Uart, 2}));
}

TEST(SysCtlModel, MarkingAnEnabledPeripheralAbsentGatesItOff) {
  SysCtlModel sysctl;
  sysctl.write(RCGCTIMER, 0x3);
  sysctl.markAbsent({GateClass::Timer, 0});
  EXPECT_EQ(sysctl.read(RCGCTIMER), 0x2u);
  EXPECT_EQ(sysctl.read(PPTIMER) & 1u, 0u);
}

TEST(SysCtlModel, UnknownOffsetsReadZeroAndIgnoreWrites) {
  SysCtlModel sysctl;
  sysctl.write(0x100, 0xFFFFFFFF);
  EXPECT_EQ(sysctl.read(0x100), 0u);
  EXPECT_EQ(sysctl.read(0x000), 0u);
}

constexpr std::uint32_t xtal(std::uint32_t code) { return code << RCC_XTAL_SHIFT; }
constexpr std::uint32_t sysdiv(std::uint32_t divisorMinusOne) { return divisorMinusOne << RCC_SYSDIV_SHIFT; }
constexpr std::uint32_t sysdiv2(std::uint32_t divisorMinusOne) { return divisorMinusOne << RCC2_SYSDIV2_SHIFT; }
constexpr std::uint32_t kXtal16MHz = 0x15;
constexpr std::uint32_t kOscPiosc = 1u << RCC_OSCSRC_SHIFT;
constexpr std::uint32_t kOscPioscDiv4 = 2u << RCC_OSCSRC_SHIFT;

struct ClockCase {
  const char* what;
  std::uint32_t rcc;
  std::uint32_t rcc2;
  std::uint32_t hz;
};

TEST(SysCtlModel, SystemClockFollowsRccAndRcc2) {
  const ClockCase cases[] = {
      {"reset: PIOSC, bypassed", RCC_RESET, RCC2_RESET, 16'000'000},
      {"the firmware's main oscillator setting", 0x07803D40, RCC2_RESET, 16'000'000},
      {"main oscillator divided by 4", RCC_BYPASS | RCC_PWRDN | xtal(kXtal16MHz) | RCC_USESYSDIV | sysdiv(3),
       RCC2_RESET, 4'000'000},
      {"divider field without USESYSDIV", RCC_BYPASS | xtal(kXtal16MHz) | sysdiv(3), RCC2_RESET, 16'000'000},
      {"PIOSC / 4", RCC_BYPASS | kOscPioscDiv4, RCC2_RESET, 4'000'000},
      {"main oscillator selected but disabled", RCC_BYPASS | RCC_MOSCDIS | xtal(kXtal16MHz), RCC2_RESET, 0},
      {"PLL 200 MHz / 5", xtal(kXtal16MHz) | RCC_USESYSDIV | sysdiv(4), RCC2_RESET, 40'000'000},
      {"PLL always divided", xtal(kXtal16MHz) | sysdiv(4), RCC2_RESET, 40'000'000},
      {"PLL with a wrong XTAL runs off-rate", xtal(0x0E) | RCC_USESYSDIV | sysdiv(4), RCC2_RESET, 80'000'000},
      {"PLL powered down stops the clock", RCC_PWRDN | xtal(kXtal16MHz) | sysdiv(4), RCC2_RESET, 0},
      {"RCC2 DIV400 / 5", xtal(kXtal16MHz) | RCC_USESYSDIV, RCC2_USERCC2 | RCC2_DIV400 | sysdiv2(2), 80'000'000},
      {"RCC2 DIV400 with SYSDIV2LSB", xtal(kXtal16MHz) | RCC_USESYSDIV,
       RCC2_USERCC2 | RCC2_DIV400 | sysdiv2(2) | RCC2_SYSDIV2LSB, 66'666'666},
      {"RCC2 bypassed PIOSC", RCC_RESET, RCC2_USERCC2 | RCC2_BYPASS2 | (1u << RCC2_OSCSRC2_SHIFT), 16'000'000},
      {"RCC2 ignored without USERCC2", RCC_RESET, RCC2_DIV400 | sysdiv2(2), 16'000'000},
      {"PIOSC as PLL input", kOscPiosc | xtal(kXtal16MHz) | sysdiv(4), RCC2_RESET, 40'000'000},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.what);
    SysCtlModel sysctl;
    sysctl.write(RCC, c.rcc);
    sysctl.write(RCC2, c.rcc2);
    EXPECT_EQ(sysctl.read(RCC), c.rcc);
    EXPECT_EQ(sysctl.systemClockHz(), c.hz);
  }
}

TEST(SysCtlModel, PllReportsLockOnceItIsPowered) {
  SysCtlModel sysctl;
  EXPECT_EQ(sysctl.read(RCC), RCC_RESET);
  EXPECT_EQ(sysctl.read(RCC2), RCC2_RESET);
  EXPECT_EQ(sysctl.read(RIS) & RIS_PLLLRIS, 0u);
  sysctl.write(RCC, RCC_RESET & ~RCC_PWRDN);
  EXPECT_NE(sysctl.read(RIS) & RIS_PLLLRIS, 0u);
}

}  // namespace
}  // namespace sim
