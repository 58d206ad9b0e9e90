// A console bound to UART0 on a fresh fake platform, and the bytes it has sent since last asked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fake_platform.h"
#include "platform/device.h"
#include "utils/uartstdio.h"

class BoundConsole : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kBaud = 115200;
  static constexpr std::uint32_t kUartClockHz = 16000000;

  void SetUp() override {
    UARTStdioConfig(0, kBaud, kUartClockHz);
    ASSERT_EQ(platform_.callsNamed("ROM_UARTEnable").size(), 1u) << "UART0 did not bind";
    platform_.clearCalls();
  }

  // Bytes that reached UART0 since the previous call; bytes on any other port fail the test.
  std::string takeSent() {
    const std::string& onUart0 = platform_.transmitted(UART0_BASE);
    EXPECT_EQ(platform_.transmittedOnAnyPort(), onUart0) << "bytes reached a UART other than UART0";
    std::string fresh = onUart0.substr(taken_);
    taken_ = onUart0.size();
    return fresh;
  }

  fake::Platform platform_;

 private:
  std::size_t taken_ = 0;
};
