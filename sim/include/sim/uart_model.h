// One UART: baud-rate divisors and clock-source register, line control, control, flags,
// a 16-entry transmit FIFO that drains onto the wire at the programmed rate, and a receive
// FIFO fed by the host.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "sim/peripheral.h"
#include "sim/virtual_clock.h"

namespace sim {

struct WireByte {
  std::uint8_t value;
  Cycle startCycle;  // start bit leaves the pin
  Cycle endCycle;    // stop bit complete
};

class UartModel final : public Peripheral {
 public:
  static constexpr std::size_t kFifoDepth = 16;

  UartModel(std::string name, std::uint32_t base, unsigned gateIndex, unsigned interruptNumber,
            VirtualClock& clock, InterruptSink& interrupts);

  std::string name() const override { return name_; }
  std::uint32_t base() const override { return base_; }
  std::optional<ClockGate> gate() const override { return ClockGate{GateClass::Uart, gateIndex_}; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // Bytes that have fully left on the wire, in order, with their cycle stamps.
  const std::vector<WireByte>& transmitted() const { return wire_; }
  // Called once for each byte as its stop bit completes (live terminal, pty, file).
  void onTransmit(std::function<void(const WireByte&)> listener) { listener_ = std::move(listener); }
  // A byte arriving from the host's terminal; dropped (and counted) when the FIFO is full.
  void receive(std::uint8_t byte);
  std::uint64_t receiveOverruns() const { return overruns_; }
  // Cycles one frame takes at the programmed divisors and line control; 0 while unconfigured.
  Cycle frameCycles() const;

 private:
  // Implementer's choice (peripheral models).
  std::string name_;
  std::uint32_t base_;
  unsigned gateIndex_;
  unsigned interruptNumber_;
  VirtualClock& clock_;
  InterruptSink& interrupts_;
  std::function<void(const WireByte&)> listener_;
  std::vector<WireByte> wire_;
  std::deque<std::uint8_t> txFifo_, rxFifo_;
  std::uint64_t overruns_ = 0;
};

}  // namespace sim
