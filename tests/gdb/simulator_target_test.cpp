// The simulated board as gdb's target: what its monitor commands answer on a variant that lacks
// what they work, instead of ending the run.
#include "simulator_target.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace sim::gdb
