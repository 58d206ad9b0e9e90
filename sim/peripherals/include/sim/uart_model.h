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

#include "chip/tm4c123_registers.h"
#include "sim/model_events.h"
#include "sim/peripheral.h"
#include "sim/virtual_clock.h"

namespace sim {

// The line as the registers set it up, which is how a terminal at the other end must be set.
struct UartLine {
  double baud;  // the UART clock over oversampling × (IBRD + FBRD/64)
  unsigned dataBits;
  char parity;  // 'N', 'E' or 'O'; with stick parity 'M' (always 1) or 'S' (always 0)
  unsigned stopBits;
  bool operator==(const UartLine&) const = default;
};

class UartModel final : public Peripheral {
 public:
  static constexpr std::size_t kFifoDepth = 16;
  static constexpr std::uint32_t kPioscHz = tm4c123::sysctl::PIOSC_HZ;

  // The system clock is taken to run at the virtual clock's rate, kSystemClockHz.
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
  // DR shows the oldest received byte and leaves it in the FIFO.
  std::uint32_t peek(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes = kWholeWord) override;
  bool implements(std::uint32_t offset) const override;
  // Reading the data register pops the receive FIFO; the flags change at frame ends.
  bool holdsBetweenEvents(std::uint32_t offset) const override { return offset != tm4c123::uart::DR; }
  bool hasOutsideInputs() const override { return true; }

  // Called once for each byte as its stop bit completes, in order, with its cycle stamps.
  void onTransmit(std::function<void(const WireByte&)> listener) { listener_ = std::move(listener); }
  // Called for each byte that arrives on the receive line, whether or not the receiver takes it.
  void onReceive(std::function<void(std::uint8_t, Cycle)> listener) { receiveListener_ = std::move(listener); }
  // A byte arriving from the host's terminal; dropped (and counted) when the FIFO is full.
  void receive(std::uint8_t byte);
  // The registers' power-on values, both FIFOs empty; a frame on the wire is cut off.
  void reset();
  void save(StateWriter& out) const override;
  void restore(StateReader& in) override;
  std::uint64_t receiveOverruns() const { return overruns_; }
  // Bytes written to DR while the transmit FIFO was full; the chip drops them.
  std::uint64_t transmitDrops() const { return transmitDrops_; }
  // Cycles one frame takes at the programmed divisors and line control; 0 while unconfigured.
  Cycle frameCycles() const;
  // Unset while frameCycles() is 0.
  std::optional<UartLine> line() const;

 private:
  struct Shifting {
    std::uint8_t value;
    Cycle start;
    Cycle end;
  };

  std::string name_;
  std::uint32_t base_;
  unsigned gateIndex_;
  VirtualClock& clock_;
  InterruptLine line_;
  std::function<std::uint32_t()> systemClockHz_;
  std::function<void(const WireByte&)> listener_;
  std::function<void(std::uint8_t, Cycle)> receiveListener_;
  std::deque<std::uint8_t> txFifo_, rxFifo_;
  std::uint64_t overruns_ = 0;
  std::uint64_t transmitDrops_ = 0;

  struct Registers {
    std::uint32_t ctl = tm4c123::uart::ctl::RESET, lcrh = 0, ibrd = 0, fbrd = 0, ilpr = 0;
    std::uint32_t ifls = tm4c123::uart::ifls::RESET, im = 0, ris = 0, rsr = 0, cc = 0;
    std::uint32_t latchedIbrd = 0, latchedFbrd = 0;  // what the baud generator uses
  };
  Registers r_;
  std::optional<Shifting> shifting_;
  std::optional<VirtualClock::EventId> frameEvent_, rxTimeoutEvent_;

  std::size_t depth() const;
  std::uint32_t flags() const;
  std::uint32_t readRegister(std::uint32_t offset) const;
  void writeRegister(std::uint32_t offset, std::uint32_t value);
  std::uint32_t readData();
  void writeData(std::uint32_t value);
  bool transmitterOn() const;
  std::uint32_t uartClockHz() const;
  unsigned dataBits() const;
  unsigned stopBits() const;
  char parity() const;
  std::uint64_t oversampling() const;
  unsigned bitsPerFrame() const;
  std::size_t txTriggerLevel() const;
  std::size_t rxTriggerLevel() const;
  void catchUp();
  void startNext(Cycle at);
  void scheduleFrameEnd();
  void scheduleRxTimeout();
  VirtualClock::Action frameEndAction();
  VirtualClock::Action rxTimeoutAction();
  void updateLine();
  void cancelEvents();
};

}  // namespace sim
