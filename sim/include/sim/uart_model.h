// One UART: baud-rate divisors and clock-source register, line control, control, flags,
// a 16-entry transmit FIFO that drains onto the wire at the programmed rate, and a receive
// FIFO fed by the host.
//
// The divisors take effect with the next LCRH write, as on the chip. A byte leaves the FIFO for
// the shift register as soon as UARTEN and TXE are set and the divisors are non-zero; clearing
// either lets the byte on the wire finish. Received bytes land in the FIFO whole, at once; while
// the receiver is off they are lost. Loopback, IrDA, smart-card, 9-bit and modem lines are not
// modelled. Offsets this model does not list read 0 and ignore writes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip/tm4c123_registers.h"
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
  static constexpr std::uint32_t kPioscHz = tm4c123::sysctl::PIOSC_HZ;

  // The system clock is taken as 16 MHz.
  UartModel(std::string name, std::uint32_t base, unsigned gateIndex, unsigned interruptNumber,
            VirtualClock& clock, InterruptSink& interrupts);
  // `systemClockHz` reports the system clock as system control selects it, read whenever
  // CC selects the system clock for a frame.
  UartModel(std::string name, std::uint32_t base, unsigned gateIndex, unsigned interruptNumber,
            VirtualClock& clock, InterruptSink& interrupts,
            std::function<std::uint32_t()> systemClockHz);
  // The frame in flight refers to this object: it is cancelled here, and the model is neither
  // copied nor moved.
  ~UartModel() override;
  UartModel(const UartModel&) = delete;
  UartModel& operator=(const UartModel&) = delete;

  std::string name() const override { return name_; }
  std::uint32_t base() const override { return base_; }
  std::optional<ClockGate> gate() const override { return ClockGate{GateClass::Uart, gateIndex_}; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes = kWholeWord) override;

  // Bytes that have fully left on the wire, in order, with their cycle stamps.
  const std::vector<WireByte>& transmitted() const { return wire_; }
  // Called once for each byte as its stop bit completes (live terminal, pty, file).
  void onTransmit(std::function<void(const WireByte&)> listener) { listener_ = std::move(listener); }
  // A byte arriving from the host's terminal; dropped (and counted) when the FIFO is full.
  void receive(std::uint8_t byte);
  std::uint64_t receiveOverruns() const { return overruns_; }
  // Bytes written to DR while the transmit FIFO was full; the chip drops them.
  std::uint64_t transmitDrops() const { return transmitDrops_; }
  // Cycles one frame takes at the programmed divisors and line control; 0 while unconfigured.
  Cycle frameCycles() const;

 private:
  struct Shifting {
    std::uint8_t value;
    Cycle start;
    Cycle end;
  };

  std::string name_;
  std::uint32_t base_;
  unsigned gateIndex_;
  unsigned interruptNumber_;
  VirtualClock& clock_;
  InterruptSink& interrupts_;
  std::function<std::uint32_t()> systemClockHz_;
  std::function<void(const WireByte&)> listener_;
  std::vector<WireByte> wire_;
  std::deque<std::uint8_t> txFifo_, rxFifo_;
  std::uint64_t overruns_ = 0;
  std::uint64_t transmitDrops_ = 0;

  std::uint32_t ctl_ = tm4c123::uart::ctl::RESET, lcrh_ = 0, ibrd_ = 0, fbrd_ = 0, ilpr_ = 0;
  std::uint32_t ifls_ = tm4c123::uart::ifls::RESET, im_ = 0, ris_ = 0, rsr_ = 0, cc_ = 0;
  std::uint32_t latchedIbrd_ = 0, latchedFbrd_ = 0;  // what the baud generator uses
  std::optional<Shifting> shifting_;
  std::optional<VirtualClock::EventId> frameEvent_, rxTimeoutEvent_;
  bool lineAsserted_ = false;

  std::size_t depth() const;
  std::uint32_t flags() const;
  std::uint32_t readRegister(std::uint32_t offset) const;
  void writeRegister(std::uint32_t offset, std::uint32_t value);
  std::uint32_t readData();
  void writeData(std::uint32_t value);
  bool transmitterOn() const;
  std::uint32_t uartClockHz() const;
  unsigned bitsPerFrame() const;
  std::size_t txTriggerLevel() const;
  std::size_t rxTriggerLevel() const;
  void catchUp();
  void startNext(Cycle at);
  void scheduleFrameEnd();
  void scheduleRxTimeout();
  void updateLine();
};

}  // namespace sim
