#include <gtest/gtest.h>

#include "sim/sysctl_model.h"

namespace sim {
namespace {

using namespace tm4c123::sysctl;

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
  EXPECT_EQ(sysctl.read(0x030), 0u);  // PBORCTL (0x000 is DID0, which reads the part's identification)
}

constexpr std::uint32_t xtal(std::uint32_t code) { return code << rcc::XTAL_SHIFT; }
constexpr std::uint32_t sysdiv(std::uint32_t divisorMinusOne) { return divisorMinusOne << rcc::SYSDIV_SHIFT; }
constexpr std::uint32_t sysdiv2(std::uint32_t divisorMinusOne) { return divisorMinusOne << rcc2::SYSDIV2_SHIFT; }
constexpr std::uint32_t kXtal16MHz = 0x15;
constexpr std::uint32_t kOscPiosc = 1u << rcc::OSCSRC_SHIFT;
constexpr std::uint32_t kOscPioscDiv4 = 2u << rcc::OSCSRC_SHIFT;

struct ClockCase {
  const char* what;
  std::uint32_t rcc;
  std::uint32_t rcc2;
  std::uint32_t hz;
};

TEST(SysCtlModel, SystemClockFollowsRccAndRcc2) {
  const ClockCase cases[] = {
      {"reset: PIOSC, bypassed", rcc::RESET, rcc2::RESET, 16'000'000},
      {"the firmware's main oscillator setting", 0x07803D40, rcc2::RESET, 16'000'000},
      {"main oscillator divided by 4", rcc::BYPASS | rcc::PWRDN | xtal(kXtal16MHz) | rcc::USESYSDIV | sysdiv(3),
       rcc2::RESET, 4'000'000},
      {"divider field without USESYSDIV", rcc::BYPASS | xtal(kXtal16MHz) | sysdiv(3), rcc2::RESET, 16'000'000},
      {"PIOSC / 4", rcc::BYPASS | kOscPioscDiv4, rcc2::RESET, 4'000'000},
      {"main oscillator selected but disabled", rcc::BYPASS | rcc::MOSCDIS | xtal(kXtal16MHz), rcc2::RESET, 0},
      {"PLL 200 MHz / 5", xtal(kXtal16MHz) | rcc::USESYSDIV | sysdiv(4), rcc2::RESET, 40'000'000},
      {"PLL always divided", xtal(kXtal16MHz) | sysdiv(4), rcc2::RESET, 40'000'000},
      {"PLL with a wrong XTAL runs off-rate", xtal(0x0E) | rcc::USESYSDIV | sysdiv(4), rcc2::RESET, 80'000'000},
      {"PLL powered down stops the clock", rcc::PWRDN | xtal(kXtal16MHz) | sysdiv(4), rcc2::RESET, 0},
      {"RCC2 DIV400 / 5", xtal(kXtal16MHz) | rcc::USESYSDIV, rcc2::USERCC2 | rcc2::DIV400 | sysdiv2(2), 80'000'000},
      {"RCC2 DIV400 with SYSDIV2LSB", xtal(kXtal16MHz) | rcc::USESYSDIV,
       rcc2::USERCC2 | rcc2::DIV400 | sysdiv2(2) | rcc2::SYSDIV2LSB, 66'666'666},
      {"RCC2 bypassed PIOSC", rcc::RESET, rcc2::USERCC2 | rcc2::BYPASS2 | (1u << rcc2::OSCSRC2_SHIFT), 16'000'000},
      {"RCC2 ignored without USERCC2", rcc::RESET, rcc2::DIV400 | sysdiv2(2), 16'000'000},
      {"PIOSC as PLL input", kOscPiosc | xtal(kXtal16MHz) | sysdiv(4), rcc2::RESET, 40'000'000},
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
  EXPECT_EQ(sysctl.read(RCC), rcc::RESET);
  EXPECT_EQ(sysctl.read(RCC2), rcc2::RESET);
  EXPECT_EQ(sysctl.read(RIS) & ris::PLLLRIS, 0u);
  sysctl.write(RCC, rcc::RESET & ~rcc::PWRDN);
  EXPECT_NE(sysctl.read(RIS) & ris::PLLLRIS, 0u);
}

TEST(SysCtlModel, ResetClosesTheGatesButKeepsTheVariant) {
  SysCtlModel sysctl;
  sysctl.markAbsent({GateClass::Uart, 1});
  sysctl.write(RCGCUART, 0x03);
  sysctl.write(RCGCGPIO, 0x21);
  const std::uint32_t rcc = sysctl.read(RCC);
  sysctl.write(RCC, rcc ^ 0x00400000);
  ASSERT_TRUE(sysctl.clockEnabled({GateClass::Uart, 0}));
  sysctl.reset();
  EXPECT_FALSE(sysctl.clockEnabled({GateClass::Uart, 0}));
  EXPECT_FALSE(sysctl.clockEnabled({GateClass::Gpio, 5}));
  EXPECT_EQ(sysctl.read(RCC), rcc);
  EXPECT_FALSE(sysctl.present({GateClass::Uart, 1}));
  EXPECT_TRUE(sysctl.present({GateClass::Uart, 0}));
}

}  // namespace
}  // namespace sim
