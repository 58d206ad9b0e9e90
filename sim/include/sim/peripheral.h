// A memory-mapped peripheral of the modelled TM4C123: one 4 KiB register window, registers in,
// events out, time from the one VirtualClock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// Which run-mode clock-gating register enables a peripheral, and its bit there. The same
// class/bit pair indexes the peripheral-present (PPx) and ready (PRx) registers.
enum class GateClass : std::uint8_t { Timer, Gpio, Uart };
struct ClockGate {
  GateClass cls;
  unsigned index;
  bool operator==(const ClockGate&) const = default;
};

// The NVIC side of an interrupt line, as a peripheral sees it.
class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  // Level-sensitive, as the TM4C123's peripheral lines are: pending while asserted.
  virtual void setLevel(unsigned interruptNumber, bool asserted) = 0;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::string name() const = 0;
  virtual std::uint32_t base() const = 0;
  // nullopt for blocks that are always clocked (system control itself).
  virtual std::optional<ClockGate> gate() const { return std::nullopt; }
  // Word accesses at a word-aligned offset inside the 4 KiB window. Narrower accesses are
  // widened by the bus before they get here.
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
};

inline constexpr std::uint32_t kPeripheralWindow = 0x1000;

}  // namespace sim
