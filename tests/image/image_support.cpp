#include "image_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace image {

namespace {

constexpr std::uint32_t kTimer0Base = 0x40030000;
constexpr std::uint32_t kTimer1Base = 0x40031000;
constexpr std::uint32_t kTimerCtl = 0x00C;
constexpr std::uint32_t kTimerCtlTaen = 0x1;
// Start-up, with its console output, takes a few milliseconds; a second is ample.
constexpr sim::Cycle kBootLimit = kOneSecond;

bool timerEnabled(const sim::Simulator& simulator, std::uint32_t base) {
  return (simulator.readWord(base + kTimerCtl) & kTimerCtlTaen) != 0;
}

void runUntilEnabled(sim::Simulator& simulator, std::uint32_t base) {
  const sim::RunResult result =
      simulator.runUntil([&] { return timerEnabled(simulator, base); }, kBootLimit);
  if (result.reason != sim::StopReason::ConditionMet) {
    throw std::runtime_error("the image did not start its timers: " + result.message);
  }
}

}  // namespace

std::string ClockReference::startupText() {
  return std::string(kBanner) + "T1: " + std::to_string(kStartCount) +
         "  T2: " + std::to_string(kStartCount);
}

std::string ClockReference::statusLine(int one, int two) {
  return "\rT1: " + std::to_string(one) + "  T2: " + std::to_string(two) + "\x1b[K";
}

std::string ClockReference::tick() {
  std::string bytes(kBanner);
  if (!pausedTwo_) --two_;
  bytes += statusLine(one_, two_);
  if (!pausedOne_) --one_;
  bytes += statusLine(one_, two_);
  return bytes;
}

BootedImage::BootedImage() {
  sim.loadElf(PENDRAVINE_FIRMWARE_ELF);
  runUntilEnabled(sim, kTimer0Base);
  timer0Start = sim.now();
  runUntilEnabled(sim, kTimer1Base);
  timer1Start = sim.now();
}

void BootedImage::runTo(sim::Cycle cycle) {
  if (cycle < sim.now()) throw std::logic_error("runTo: that time has passed");
  const sim::RunResult result = sim.runFor(cycle - sim.now());
  if (result.reason != sim::StopReason::TimeUp) {
    throw std::runtime_error("the run stopped early: " + result.message);
  }
}

std::uint32_t variableAddress(const sim::Simulator& simulator, const std::string& name) {
  if (auto address = simulator.symbol(name)) return *address;
  // A file-local variable keeps only its mangled name (_ZL<length><name>) in the symbols.
  if (auto address = simulator.symbol("_ZL" + std::to_string(name.size()) + name)) return *address;
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

std::uint32_t readByte(const sim::Simulator& simulator, std::uint32_t address) {
  constexpr std::uint32_t kWordMask = 3;
  constexpr unsigned kBitsPerByte = 8;
  const std::uint32_t word = simulator.readWord(address & ~kWordMask);
  return (word >> ((address & kWordMask) * kBitsPerByte)) & 0xFFu;
}

}  // namespace image
