// The console before any port is bound. The binding lasts for the process, so no test in this
// program ever binds one: each starts from the state the console has at reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/device.h"
#include "utils/uartstdio.h"

namespace {

// Suite name in lower case so that `ctest -R console` selects it.
class console_unbound : public ::testing::Test {
 protected:
  // Whatever the console did must not have reached a device.
  void expectNoDeviceTouched() {
    EXPECT_EQ(platform_.calls(), std::vector<fake::Call>{}) << fake::describe(platform_.calls());
    EXPECT_EQ(platform_.transmittedOnAnyPort(), "");
  }
  void printSomething() {
    UARTprintf("T1: %i  T2: %5s%c\n", 4000, "x", 'y');
    EXPECT_EQ(UARTwrite("ab\n", 3), 3);
  }

  fake::Platform platform_;
};

TEST_F(console_unbound, OutputIsDroppedWithoutDeviceAccess) {
  printSomething();
  expectNoDeviceTouched();
}

TEST_F(console_unbound, AbsentUartLeavesTheConsoleUnbound) {
  platform_.setPeripheralPresent(SYSCTL_PERIPH_UART0, false);
  UARTStdioConfig(0, 115200, 16000000);
  const std::vector<fake::Call> presenceQueryOnly = {{"ROM_SysCtlPeripheralPresent", {0xF0001800}}};
  EXPECT_EQ(platform_.calls(), presenceQueryOnly);
  platform_.clearCalls();
  printSomething();
  char line[4] = {'q', 'q', 'q', 'q'};
  EXPECT_EQ(UARTgets(line, sizeof line), 0);
  EXPECT_EQ(line[0], '\0');
  expectNoDeviceTouched();
}

TEST_F(console_unbound, OutOfRangePortLeavesTheConsoleUnbound) {
  UARTStdioConfig(3, 115200, 16000000);
  UARTStdioConfig(0xFFFFFFFF, 115200, 16000000);
  printSomething();
  expectNoDeviceTouched();
}

TEST_F(console_unbound, LineInputGivesAnEmptyLineWithoutReading) {
  platform_.scriptReceive({'a', '\r'});
  char line[4] = {'q', 'q', 'q', 'q'};
  EXPECT_EQ(UARTgets(line, sizeof line), 0);
  EXPECT_EQ(line[0], '\0');
  EXPECT_EQ(std::string(line + 1, 3), "qqq");
  expectNoDeviceTouched();
}

TEST_F(console_unbound, LineInputIntoNoRoomWritesNothing) {
  char line[1] = {'q'};
  EXPECT_EQ(UARTgets(line, 0), 0);
  EXPECT_EQ(line[0], 'q');
  expectNoDeviceTouched();
}

}  // namespace
