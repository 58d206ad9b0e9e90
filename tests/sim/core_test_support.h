// Loads the core's test programs and reads the log they keep in SRAM.
#pragma once

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <string>
#include <vector>

#include "sim/simulator.h"

namespace sim::test {

inline constexpr std::uint32_t kLog = 0x20000000;
inline constexpr std::uint32_t kRelease = 0x20000100;
inline constexpr std::uint32_t kSelect = 0x20000104;
inline constexpr std::uint32_t kIser0 = 0xE000E100;
inline constexpr std::uint32_t kIspr0 = 0xE000E200;
inline constexpr std::uint32_t kIcpr0 = 0xE000E280;
inline constexpr std::uint32_t kIabr0 = 0xE000E300;
inline constexpr std::uint32_t kIpr0 = 0xE000E400;
inline constexpr std::uint32_t kIcsr = 0xE000ED04;
inline constexpr std::uint32_t kCfsr = 0xE000ED28;
inline constexpr std::uint32_t kHfsr = 0xE000ED2C;
inline constexpr std::uint32_t kBfar = 0xE000ED38;
inline constexpr Cycle kSettle = 2000;  // enough for any program's set-up

inline std::string programPath(const std::string& name) {
  return std::string(SIM_TEST_PROGRAMS) + "/" + name + ".elf";
}

// A test program that runs one of its cases, chosen by the word at kSelect before it starts.
inline void loadCase(Simulator& simulator, const std::string& program, std::uint32_t select) {
  simulator.loadElf(programPath(program));
  simulator.writeWord(kSelect, select);
}

// From a Simulator or anything else that reads words of the core's memory.
template <typename Memory>
std::vector<std::uint32_t> readLog(Memory& memory) {
  std::vector<std::uint32_t> log;
  const std::uint32_t count = memory.readWord(kLog);
  for (std::uint32_t i = 1; i <= count && i < 64; ++i) log.push_back(memory.readWord(kLog + 4 * i));
  return log;
}

inline std::uint32_t symbolOf(const Simulator& simulator, const std::string& name) {
  const auto address = simulator.symbol(name);
  EXPECT_TRUE(address.has_value()) << name;
  return address.value_or(0);
}

}  // namespace sim::test
