// Shared pieces of the whole-image tests: the real firmware image booted on the simulated
// board up to the moment its timers start, and a reference model of the bytes the clock sends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/simulator.h"

namespace image {

inline constexpr sim::Cycle kHalfSecond = sim::kSystemClockHz / 2;
inline constexpr sim::Cycle kOneSecond = sim::kSystemClockHz;
// A periodic timer's first time-out comes `load` cycles after it is enabled, the later ones
// every load + 1 (the reload takes a cycle).
inline constexpr sim::Cycle kHalfSecondPeriod = kHalfSecond + 1;
inline constexpr sim::Cycle kOneSecondPeriod = kOneSecond + 1;

inline constexpr std::string_view kBanner = "\x1b[2J\x1b[HPendravine\r\n";
inline constexpr int kStartCount = 4000;

// What the clock shows and sends, tick by tick, as the firmware is meant to behave.
class ClockReference {
 public:
  ClockReference() = default;
  ClockReference(int one, int two) : one_(one), two_(two) {}
  static std::string startupText();
  static std::string statusLine(int one, int two);
  // Bytes of the next half-second tick; advances the counters.
  std::string tick();
  void togglePauseOne() { pausedOne_ = !pausedOne_; }
  void togglePauseTwo() { pausedTwo_ = !pausedTwo_; }
  int one() const { return one_; }
  int two() const { return two_; }

 private:
  int one_ = kStartCount;
  int two_ = kStartCount;
  bool pausedOne_ = false;
  bool pausedTwo_ = false;
};

// The firmware image on a fresh board, run until main has started both timers.
struct BootedImage {
  BootedImage();
  // Cycle of the half-second tick `n` (0 for the first) and one-second tick `n`.
  sim::Cycle halfSecondTick(unsigned n) const {
    return timer1Start + kHalfSecond + n * kHalfSecondPeriod;
  }
  sim::Cycle oneSecondTick(unsigned n) const {
    return timer0Start + kOneSecond + n * kOneSecondPeriod;
  }
  // Runs until `cycle` (absolute); throws when the run ends any other way.
  void runTo(sim::Cycle cycle);

  sim::Simulator sim{sim::SimulatorOptions::recording()};
  sim::Cycle timer0Start = 0;
  sim::Cycle timer1Start = 0;
};

// Address of a variable by its plain name, also when the compiler gave it internal linkage.
std::uint32_t variableAddress(const sim::Simulator& sim, const std::string& name);
std::uint32_t readByte(const sim::Simulator& sim, std::uint32_t address);

}  // namespace image
