// One UART: baud-rate divisors and clock-source register, line control, control, flags,
// a 16-entry transmit FIFO that drains onto the wire at the programmed rate, and a receive
// FIFO fed by the host.
//
// The divisors take effect with the next LCRH write, as on the chip. A byte leaves the FIFO for
// the shift register as soon as UARTEN and TXE are set and the divisors are non-zero; clearing
// either lets the byte on the wire finish. Received bytes land in the FIFO whole, at once; while
// the receiver is off they are lost. Loopback, IrDA, smart-card, 9-bit and modem lines are not
// modelled. Offsets not listed in uart_reg read 0 and ignore writes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/peripheral.h"
#include "sim/virtual_clock.h"

namespace sim {

namespace uart_reg {
constexpr std::uint32_t DR = 0x000;
constexpr std::uint32_t RSR = 0x004;  // ECR on write
constexpr std::uint32_t FR = 0x018;
constexpr std::uint32_t ILPR = 0x020;
constexpr std::uint32_t IBRD = 0x024;
constexpr std::uint32_t FBRD = 0x028;
constexpr std::uint32_t LCRH = 0x02C;
constexpr std::uint32_t CTL = 0x030;
constexpr std::uint32_t IFLS = 0x034;
constexpr std::uint32_t IM = 0x038;
constexpr std::uint32_t RIS = 0x03C;
constexpr std::uint32_t MIS = 0x040;
constexpr std::uint32_t ICR = 0x044;
constexpr std::uint32_t CC = 0xFC8;
constexpr std::uint32_t PERIPH_ID4 = 0xFD0;
constexpr std::uint32_t PCELL_ID3 = 0xFFC;

constexpr std::uint32_t FR_BUSY = 0x08;
constexpr std::uint32_t FR_RXFE = 0x10;
constexpr std::uint32_t FR_TXFF = 0x20;
constexpr std::uint32_t FR_RXFF = 0x40;
constexpr std::uint32_t FR_TXFE = 0x80;

constexpr std::uint32_t LCRH_PEN = 0x02;
constexpr std::uint32_t LCRH_STP2 = 0x08;
constexpr std::uint32_t LCRH_FEN = 0x10;
constexpr std::uint32_t LCRH_WLEN_SHIFT = 5;
constexpr std::uint32_t LCRH_WLEN_MASK = 0x60;
constexpr std::uint32_t LCRH_WLEN_8 = 0x60;

constexpr std::uint32_t CTL_UARTEN = 0x001;
constexpr std::uint32_t CTL_EOT = 0x010;
constexpr std::uint32_t CTL_HSE = 0x020;
constexpr std::uint32_t CTL_TXE = 0x100;
constexpr std::uint32_t CTL_RXE = 0x200;
constexpr std::uint32_t CTL_RESET = CTL_TXE | CTL_RXE;

constexpr std::uint32_t IFLS_TX_MASK = 0x07;
constexpr std::uint32_t IFLS_RX_SHIFT = 3;
constexpr std::uint32_t IFLS_RX_MASK = 0x38;
constexpr std::uint32_t IFLS_RESET = 0x12;  // both at half full

constexpr std::uint32_t INT_RX = 1u << 4;
constexpr std::uint32_t INT_TX = 1u << 5;
constexpr std::uint32_t INT_RT = 1u << 6;   // receive time-out
constexpr std::uint32_t INT_OE = 1u << 10;  // overrun
constexpr std::uint32_t INT_BITS = 0x17F2;

constexpr std::uint32_t RSR_OE = 1u << 3;

constexpr std::uint32_t CC_SYSTEM_CLOCK = 0x0;
constexpr std::uint32_t CC_PIOSC = 0x5;
}  // namespace uart_reg

struct WireByte {
  std::uint8_t value;
  Cycle startCycle;  // start bit leaves the pin
  Cycle endCycle;    // stop bit complete
};

class UartModel final : public Peripheral {
 public:
  static constexpr std::size_t kFifoDepth = 16;
  static constexpr std::uint32_t kPioscHz = 16'000'000;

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
  void write(std::uint32_t offset, std::uint32_t value) override;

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

  std::uint32_t ctl_ = uart_reg::CTL_RESET, lcrh_ = 0, ibrd_ = 0, fbrd_ = 0, ilpr_ = 0;
  std::uint32_t ifls_ = uart_reg::IFLS_RESET, im_ = 0, ris_ = 0, rsr_ = 0, cc_ = 0;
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
