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
