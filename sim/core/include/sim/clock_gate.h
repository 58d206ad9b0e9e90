// How the system control block names a peripheral's clock gate: what the board table, the
// device variants and the models agree on, without the rest of the peripheral contract.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Which run-mode clock-gating register enables a peripheral, and its bit there. The same
// class/bit pair indexes the peripheral-present (PPx) and ready (PRx) registers.
enum class GateClass : std::uint8_t { Timer, Gpio, Uart };
inline constexpr std::size_t kGateClasses = static_cast<std::size_t>(GateClass::Uart) + 1;  // Uart is last
struct ClockGate {
  GateClass cls;
  unsigned index;
  bool operator==(const ClockGate&) const = default;
};

}  // namespace sim
