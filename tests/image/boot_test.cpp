// From reset to main, and the peripheral set-up that main leaves behind, on the real image.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <string>
#include <utility>
#include <vector>

#include "image_support.h"
#include "sim/rom_image.h"
#include "sim/sysctl_model.h"

namespace {

constexpr std::uint32_t kCpacr = 0xE000ED88;
constexpr std::uint32_t kCpacrFullFpuAccess = 0x00F00000;
constexpr std::uint32_t kStackTop = 0x20000100;
constexpr std::uint32_t kThumbBit = 1;
constexpr sim::Cycle kResetLimit = 100'000;

TEST(Boot, MainStartsWithFpuStackAndInitialValues) {
  sim::Simulator simulator;
  simulator.loadElf(PENDRAVINE_FIRMWARE_ELF);
  const auto main = simulator.symbol("main");
  ASSERT_TRUE(main);
  const sim::RunResult result = simulator.runUntilPc(*main & ~kThumbBit, kResetLimit);
  ASSERT_EQ(result.reason, sim::StopReason::ConditionMet) << result.message;

  EXPECT_EQ(simulator.readWord(kCpacr) & kCpacrFullFpuAccess, kCpacrFullFpuAccess);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_SP), kStackTop);
  EXPECT_EQ(simulator.readWord(image::variableAddress(simulator, "cOne")), 4000u);
  EXPECT_EQ(simulator.readWord(image::variableAddress(simulator, "cTwo")), 4000u);
  EXPECT_EQ(image::readByte(simulator, image::variableAddress(simulator, "g_ui8ButtonStates")),
            0x11u);
  for (const char* zeroed : {"g_ui32Flags", "TurnOffCone", "TurnOffCtwo"}) {
    EXPECT_EQ(simulator.readWord(image::variableAddress(simulator, zeroed)), 0u) << zeroed;
  }
}

// What the device ROM's operations leave in the registers once main has set everything up.
TEST(Boot, StartupProgramsThePeripheralsTheClockNeeds) {
  image::BootedImage image;
  image.runTo(image.timer1Start + image::kHalfSecond / 10);
  const sim::Simulator& s = image.sim;

  struct Expected {
    const char* what;
    std::uint32_t address;
    std::uint32_t mask;
    std::uint32_t value;
  };
  const Expected registers[] = {
      {"RCC: main oscillator on, 16 MHz crystal, PLL bypassed, no divider", 0x400FE060, 0x07C00FF1,
       0x07800D40},
      {"RCGCGPIO: ports A and F", 0x400FE608, 0x3F, 0x21},
      {"RCGCTIMER: timers 0 and 1", 0x400FE604, 0x3F, 0x03},
      {"RCGCUART: UART0", 0x400FE618, 0xFF, 0x01},
      {"UART0 IBRD", 0x4000C024, 0xFFFF, 8},
      {"UART0 FBRD", 0x4000C028, 0x3F, 44},
      {"UART0 LCRH: 8 bits, FIFOs", 0x4000C02C, 0xFF, 0x70},
      {"UART0 CTL: enabled, TX, RX, no HSE", 0x4000C030, 0x321, 0x301},
      {"UART0 clock: PIOSC", 0x4000CFC8, 0xF, 0x5},
      {"port A PCTL: PA0 U0RX, PA1 U0TX", 0x4000452C, 0xFF, 0x11},
      {"port A AFSEL", 0x40004420, 0x03, 0x03},
      {"port A DEN", 0x4000451C, 0x03, 0x03},
      {"port F DIR: LEDs out, buttons in", 0x40025400, 0x17, 0x06},
      {"port F DEN", 0x4002551C, 0x17, 0x17},
      {"port F PUR on the buttons", 0x40025510, 0x11, 0x11},
      {"timer 0 32-bit", 0x40030000, 0x7, 0x0},
      {"timer 0 periodic", 0x40030004, 0x3, 0x2},
      {"timer 0 load: one second", 0x40030028, 0xFFFFFFFF, 16'000'000},
      {"timer 1 load: half a second", 0x40031028, 0xFFFFFFFF, 8'000'000},
      {"timer 0 time-out interrupt", 0x40030018, 0x1, 0x1},
      {"timer 1 time-out interrupt", 0x40031018, 0x1, 0x1},
      {"NVIC ISER0: lines 19 and 21", 0xE000E100, (1u << 19) | (1u << 21), (1u << 19) | (1u << 21)},
      {"FPCCR: ASPEN and LSPEN", 0xE000EF34, 0xC0000000, 0xC0000000},
  };
  for (const Expected& r : registers) {
    EXPECT_EQ(s.readWord(r.address) & r.mask, r.value) << r.what;
  }
  EXPECT_EQ(image.sim.sysctl().systemClockHz(), 16'000'000u);
}

// A ROM whose UARTCharPut slot (UART group 1, slot 0) holds its trap address: the first byte
// of the banner stops the run with a report naming the slot.
TEST(Boot, AnOperationTheRomLacksStopsTheRunNamingItsSlot) {
  constexpr unsigned kGroup = 1;
  constexpr unsigned kSlot = 0;
  const auto builtIn = sim::rom_image::bytes();
  std::vector<std::uint8_t> rom(builtIn.begin(), builtIn.end());
  const auto wordAt = [&](std::uint32_t address) {
    const std::size_t offset = address - sim::rom_image::kBase;
    return static_cast<std::uint32_t>(rom.at(offset)) | rom.at(offset + 1) << 8 |
           rom.at(offset + 2) << 16 | static_cast<std::uint32_t>(rom.at(offset + 3)) << 24;
  };
  const std::uint32_t slotAddress = wordAt(sim::rom_image::kApiTable + 4 * kGroup) + 4 * kSlot;
  const std::uint32_t trap = sim::rom_image::trapAddress(kGroup, kSlot) | kThumbBit;
  for (unsigned i = 0; i < 4; ++i) {
    rom.at(slotAddress - sim::rom_image::kBase + i) = static_cast<std::uint8_t>(trap >> (8 * i));
  }

  sim::SimulatorOptions options;
  options.romImage = rom;
  options.recordHistory = true;
  sim::Simulator simulator(std::move(options));
  simulator.loadElf(PENDRAVINE_FIRMWARE_ELF);
  const sim::RunResult result = simulator.runFor(image::kOneSecond);
  EXPECT_EQ(result.reason, sim::StopReason::RomTrap);
  EXPECT_NE(result.message.find("group 1 slot 0"), std::string::npos) << result.message;
  EXPECT_TRUE(simulator.uart0Wire().empty());
}

}  // namespace
