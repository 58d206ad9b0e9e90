// The simulated board as gdb's target: what its monitor commands answer on a variant that lacks
// what they work, instead of ending the run; the debug unit's limits as gdb's packets meet them;
// the debug and identification registers a debugger reads.
#include "simulator_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rsp_packet.h"
#include "rsp_session.h"
#include "sim/board.h"
#include "sim/simulator.h"

namespace sim::gdb {
namespace {

struct MonitorCase {
  const char* command;
  const char* answer;
};

class WithoutGpioF : public ::testing::TestWithParam<MonitorCase> {
 protected:
  static SimulatorOptions options() {
    SimulatorOptions options;
    options.absentPeripherals.push_back(findPeripheral("GPIOF")->gate);
    return options;
  }
  Simulator simulator{options()};
  SimulatorTarget target{simulator};
};

TEST_P(WithoutGpioF, AButtonCommandSaysWhyItDoesNothing) {
  EXPECT_EQ(target.monitor(GetParam().command), std::string(GetParam().answer));
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, WithoutGpioF,
    ::testing::Values(MonitorCase{"press SW1", "SW1 is on GPIOF, which this device variant does not have\n"},
                      MonitorCase{"release SW2", "SW2 is on GPIOF, which this device variant does not have\n"},
                      MonitorCase{"press SW3", "no button 'SW3' on this board (SW1, SW2)\n"}));

struct PacketStep {
  const char* packet;
  const char* reply;
};

// In order: each step meets the comparators the steps before it left in use.
TEST(DebugUnitLimits, SixBreakpointComparatorsAndFourWatchpointsThenRefusals) {
  Simulator simulator;
  SimulatorTarget target{simulator};
  Session session{target};
  const std::vector<PacketStep> steps = {
      {"Z1,100,2", "OK"}, {"Z1,102,2", "OK"}, {"Z1,104,2", "OK"}, {"Z1,106,2", "OK"}, {"Z1,108,2", "OK"},
      {"Z1,10a,2", "OK"},
      {"Z1,10c,2", "E0e"},  // a seventh
      {"Z0,10c,2", "OK"},   // software breakpoints take no comparator
      {"Z0,20000000,2", "OK"},
      {"z1,10e,2", "E0e"},  // not one of the six: frees nothing
      {"Z1,10e,2", "E0e"},
      {"z1,104,2", "OK"},
      {"Z1,10e,2", "OK"},
      {"Z2,20000100,4", "OK"}, {"Z3,20000104,4", "OK"}, {"Z4,20000108,2", "OK"}, {"Z2,2000010c,1", "OK"},
      {"Z2,20000110,4", "E0e"},  // a fifth
      {"z2,2000010c,1", "OK"},
      {"Z2,20000102,4", "E0e"},  // not aligned to its length
      {"Z2,20000100,3", "E0e"},  // not a power of two
      {"Z2,20000000,10000", "E0e"},  // more than a mask covers
      {"Z2,20000000,8000", "OK"},
  };
  for (const PacketStep& step : steps) EXPECT_EQ(session.handle(step.packet).reply, step.reply) << step.packet;
  target.clearBreakpointsAndWatchpoints();  // a debugger that goes frees them all
  EXPECT_EQ(session.handle("Z1,10c,2").reply, "OK");
  EXPECT_EQ(session.handle("Z2,20000110,4").reply, "OK");
}

// What a debugger reads of the debug blocks and the part's identification, in each state the
// debugger holds the processor in.
struct RegisterCase {
  const char* name;
  RunState state;
  MaskIsr mask;
  std::uint32_t address;
  std::uint32_t value;
};

class DebugRegisters : public ::testing::TestWithParam<RegisterCase> {
 protected:
  Simulator simulator;
  SimulatorTarget target{simulator};
};

TEST_P(DebugRegisters, ReadAsTheChipShowsThem) {
  static constexpr const char* kModes[] = {"auto", "on", "off", "steponly"};
  target.monitor("cortex_m maskisr " + std::string(kModes[static_cast<int>(GetParam().mask)]));
  target.runStateChanged(GetParam().state);
  std::uint8_t bytes[4] = {};
  ASSERT_EQ(target.readMemory(GetParam().address, bytes), 4u);
  const std::uint32_t value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24;
  EXPECT_EQ(value, GetParam().value) << std::hex << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugRegisters,
    ::testing::Values(
        RegisterCase{"DhcsrHalted", RunState::Halted, MaskIsr::Auto, 0xE000EDF0, 0x00030003},
        RegisterCase{"DhcsrRunning", RunState::Running, MaskIsr::Auto, 0xE000EDF0, 0x00000001},
        RegisterCase{"DhcsrDetached", RunState::Detached, MaskIsr::On, 0xE000EDF0, 0x00000000},
        RegisterCase{"DhcsrHaltedMasked", RunState::Halted, MaskIsr::On, 0xE000EDF0, 0x0003000B},
        RegisterCase{"DhcsrRunningMasked", RunState::Running, MaskIsr::On, 0xE000EDF0, 0x00000009},
        RegisterCase{"DhcsrHaltedStepOnly", RunState::Halted, MaskIsr::StepOnly, 0xE000EDF0, 0x0003000B},
        RegisterCase{"DhcsrRunningStepOnly", RunState::Running, MaskIsr::StepOnly, 0xE000EDF0, 0x00000001},
        RegisterCase{"Demcr", RunState::Halted, MaskIsr::Auto, 0xE000EDFC, 0},
        RegisterCase{"Did0", RunState::Halted, MaskIsr::Auto, 0x400FE000, 0x18050102},
        RegisterCase{"Did1", RunState::Halted, MaskIsr::Auto, 0x400FE004, 0x10A1606E},
        RegisterCase{"Cpuid", RunState::Halted, MaskIsr::Auto, 0xE000ED00, 0x410FC241},
        RegisterCase{"ScsPid0", RunState::Halted, MaskIsr::Auto, 0xE000EFE0, 0x0C},
        RegisterCase{"ScsCid1", RunState::Halted, MaskIsr::Auto, 0xE000EFF4, 0xE0},
        RegisterCase{"DwtCtrlNumcomp", RunState::Halted, MaskIsr::Auto, 0xE0001000, 0x40000000},
        RegisterCase{"DwtPid0", RunState::Halted, MaskIsr::Auto, 0xE0001FE0, 0x02},
        RegisterCase{"DwtPid2", RunState::Halted, MaskIsr::Auto, 0xE0001FE8, 0x3B},
        RegisterCase{"FpbCtrlSixCodeTwoLiteral", RunState::Halted, MaskIsr::Auto, 0xE0002000, 0x00000260},
        RegisterCase{"FpbPid0", RunState::Halted, MaskIsr::Auto, 0xE0002FE0, 0x03},
        RegisterCase{"ItmPid0", RunState::Halted, MaskIsr::Auto, 0xE0000FE0, 0x01},
        RegisterCase{"ItmPid4", RunState::Halted, MaskIsr::Auto, 0xE0000FD0, 0x04},
        RegisterCase{"TpiuPid0", RunState::Halted, MaskIsr::Auto, 0xE0040FE0, 0xA1},
        RegisterCase{"TpiuCid1", RunState::Halted, MaskIsr::Auto, 0xE0040FF4, 0x90},
        RegisterCase{"RomTableScs", RunState::Halted, MaskIsr::Auto, 0xE00FF000, 0xFFF0F003},
        RegisterCase{"RomTableDwt", RunState::Halted, MaskIsr::Auto, 0xE00FF004, 0xFFF02003},
        RegisterCase{"RomTableFpb", RunState::Halted, MaskIsr::Auto, 0xE00FF008, 0xFFF03003},
        RegisterCase{"RomTableItm", RunState::Halted, MaskIsr::Auto, 0xE00FF00C, 0xFFF01003},
        RegisterCase{"RomTableTpiu", RunState::Halted, MaskIsr::Auto, 0xE00FF010, 0xFFF41003},
        RegisterCase{"RomTableEtmAbsent", RunState::Halted, MaskIsr::Auto, 0xE00FF014, 0xFFF42002},
        RegisterCase{"RomTableEnd", RunState::Halted, MaskIsr::Auto, 0xE00FF018, 0},
        RegisterCase{"RomTableMemtype", RunState::Halted, MaskIsr::Auto, 0xE00FFFCC, 0x1},
        RegisterCase{"RomTablePid0", RunState::Halted, MaskIsr::Auto, 0xE00FFFE0, 0xC4},
        RegisterCase{"RomTablePid1", RunState::Halted, MaskIsr::Auto, 0xE00FFFE4, 0xB4},
        RegisterCase{"RomTableCid0", RunState::Halted, MaskIsr::Auto, 0xE00FFFF0, 0x0D},
        RegisterCase{"RomTableCid1", RunState::Halted, MaskIsr::Auto, 0xE00FFFF4, 0x10},
        RegisterCase{"RomTableCid3", RunState::Halted, MaskIsr::Auto, 0xE00FFFFC, 0xB1}),
    [](const auto& info) { return std::string(info.param.name); });

std::uint32_t dhcsr(SimulatorTarget& target) {
  std::uint8_t bytes[4] = {};
  EXPECT_EQ(target.readMemory(0xE000EDF0, bytes), 4u);
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24;
}

TEST(DebugRegisterLockup, DhcsrShowsALockupUntilTheBoardIsReset) {
  // The reset vector is not Thumb and HardFault's points at the execute-never top of memory.
  const std::vector<std::uint8_t> flash{0xE7, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xE7, 0xA3};
  Simulator simulator;
  SimulatorTarget target{simulator};
  simulator.loadFlash(flash);
  ASSERT_EQ(simulator.runFor(kSystemClockHz / 100).reason, StopReason::Parked);
  target.runStateChanged(RunState::Halted);
  EXPECT_EQ(dhcsr(target), 0x000B0003u);  // S_LOCKUP beside the halt
  target.resetBoard(true);
  EXPECT_EQ(dhcsr(target), 0x00030003u);
}

// The core's idle loop, `wfi` woken every millisecond: asleep most of the time.
TEST(DebugRegisterSleep, DhcsrShowsTheSleepWhileItRunsAndNotOnceHalted) {
  Simulator simulator;
  SimulatorTarget target{simulator};
  simulator.loadElf(SLEEPS_PROGRAM);
  simulator.runFor(kSystemClockHz / 200);  // 5 ms: between two wake-ups
  target.runStateChanged(RunState::Running);
  EXPECT_EQ(dhcsr(target), 0x00040001u);
  target.runStateChanged(RunState::Halted);
  EXPECT_EQ(dhcsr(target), 0x00030003u);
}

// A step with an interrupt due, in each of the probe's interrupt mask modes: where it lands,
// whether the handler ran (IRQ0's counts its entries) and whether the interrupt waits still.
struct StepCase {
  const char* name;
  MaskIsr mask;
  unsigned interrupt;         // made pending before the step: IRQ0 returns at once, IRQ1 after minutes
  unsigned comparatorsInUse;  // hardware breakpoints set before it
  const char* landsIn;        // "" when the step leaves the processor running
  std::uint32_t entries;
  bool stillPending;
};

class StepWithAnInterruptDue : public ::testing::TestWithParam<StepCase> {
 protected:
  static constexpr std::uint32_t kEntries = 0x20000300, kIspr0 = 0xE000E200;

  void SetUp() override {
    simulator.loadElf(STEP_INTERRUPTS_PROGRAM);
    simulator.runFor(1000);  // into the counting loop, the interrupts enabled
    target.runStateChanged(RunState::Halted);
    const std::uint8_t zero[4] = {};
    ASSERT_TRUE(target.writeMemory(kEntries, zero));  // SRAM starts painted for the stack figures
  }
  std::uint32_t word(std::uint32_t address) {
    std::uint8_t bytes[4] = {};
    EXPECT_EQ(target.readMemory(address, bytes), 4u);
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t{bytes[3]} << 24;
  }
  void pend(unsigned interrupt) {
    const std::uint8_t bit[4] = {static_cast<std::uint8_t>(1u << interrupt), 0, 0, 0};
    ASSERT_TRUE(target.writeMemory(kIspr0, bit));
  }
  std::string function() { return simulator.functionAt(static_cast<std::uint32_t>(target.readRegister(RegisterId::Pc))); }

  Simulator simulator;
  SimulatorTarget target{simulator};
};

TEST_P(StepWithAnInterruptDue, LandsAsTheMaskModeSays) {
  static constexpr const char* kModes[] = {"auto", "on", "off", "steponly"};
  const StepCase& c = GetParam();
  target.monitor("cortex_m maskisr " + std::string(kModes[static_cast<int>(c.mask)]));
  ASSERT_EQ(function(), "count");
  for (unsigned n = 0; n < c.comparatorsInUse; ++n) ASSERT_TRUE(target.setBreakpoint(BreakKind::Hardware, 0x3FF00 + 2 * n, true));
  pend(c.interrupt);
  const Cycle before = simulator.now();
  const auto stop = target.resume(Resume::Step, ~std::uint64_t{0});
  if (*c.landsIn == '\0') {
    EXPECT_FALSE(stop.has_value());
    EXPECT_GE(simulator.now() - before, kSystemClockHz / 2);  // the handlers had half a second
  } else {
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->signal, kSigTrap);
    EXPECT_EQ(function(), c.landsIn);
  }
  EXPECT_EQ(word(kEntries), c.entries);
  EXPECT_EQ((word(kIspr0) >> c.interrupt & 1u) != 0, c.stillPending);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepWithAnInterruptDue,
    ::testing::Values(StepCase{"AutoRunsTheHandlerUnseen", MaskIsr::Auto, 0, 0, "count", 1, false},
                      StepCase{"AutoWithOneComparatorFree", MaskIsr::Auto, 0, 5, "count", 1, false},
                      StepCase{"AutoWithoutAFreeComparatorEnters", MaskIsr::Auto, 0, 6, "Irq0Handler", 0, false},
                      StepCase{"AutoLeavesALongHandlerRunning", MaskIsr::Auto, 1, 0, "", 0, false},
                      StepCase{"OnHoldsItOff", MaskIsr::On, 0, 0, "count", 0, true},
                      StepCase{"StepOnlyHoldsItOff", MaskIsr::StepOnly, 0, 0, "count", 0, true},
                      StepCase{"OffEntersTheHandler", MaskIsr::Off, 0, 0, "Irq0Handler", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepWithAnInterruptDue, OnHoldsInterruptsOffWhileRunningAndStepOnlyDoesNot) {
  pend(0);
  for (const char* mode : {"on", "steponly"}) {
    target.monitor(std::string("cortex_m maskisr ") + mode);
    target.runStateChanged(RunState::Running);
    EXPECT_FALSE(target.resume(Resume::Continue, 1000).has_value());
    target.runStateChanged(RunState::Halted);
    EXPECT_EQ(word(kEntries), std::string(mode) == "on" ? 0u : 1u) << mode;
  }
}

// Stores reach the blocks that keep them: the debugger's and the program's alike.
TEST(DebugRegisterWrites, KeepTheirWritableBitsAndDemcrSurvivesAReset) {
  Simulator simulator;
  struct Write {
    std::uint32_t address, value, readBack;
  };
  const Write writes[] = {
      {0xE000EDFC, 0xFFFFFFFF, 0x010F07F1},  // DEMCR
      {0xE000EDF0, 0xA05F0003, 0x00000000},  // DHCSR: halting is the debugger's, not the program's
      {0xE0001000, 0x00000001, 0x40000001},  // DWT_CTRL.CYCCNTENA beside NUMCOMP
      {0xE0002000, 0x00000001, 0x00000260},  // FP_CTRL without KEY: ENABLE unchanged
      {0xE0002000, 0x00000003, 0x00000261},
      {0xE0000E00, 0x00000005, 0x00000005},  // ITM_TER
      {0xE0000E80, 0xFFFFFFFF, 0x007F0F1F},  // ITM_TCR
      {0x400FE000, 0x12345678, 0x18050102},  // DID0 is read-only
  };
  for (const Write& write : writes) {
    simulator.writeWord(write.address, write.value);
    EXPECT_EQ(simulator.readWord(write.address), write.readBack) << std::hex << write.address;
  }
  simulator.resetBoard();
  EXPECT_EQ(simulator.readWord(0xE000EDFC), 0x010F07F1u);
}

}  // namespace
}  // namespace sim::gdb
