#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "model_test_support.h"
#include "sim/uart_model.h"

namespace sim {
namespace {

using namespace tm4c123::uart;
using sim::testing::RecordingSink;
using sim::testing::runTo;

constexpr unsigned kUart0Interrupt = 21;
// 16 MHz / (16 × 115200) = 8.68: IBRD 8, FBRD 44; bit time 139 clocks, 10-bit frame 1390.
constexpr std::uint32_t kIbrd115200 = 8;
constexpr std::uint32_t kFbrd115200 = 44;
constexpr Cycle kFrame8N1 = 1390;

class Uart : public ::testing::Test {
 protected:
  VirtualClock clock;
  RecordingSink sink{clock};
  UartModel uart{"UART0", 0x4000C000, 0, kUart0Interrupt, clock, sink};
  std::vector<WireByte> wire;  // what has left on the transmit line

  Uart() {
    uart.onTransmit([this](const WireByte& byte) { wire.push_back(byte); });
  }

  void configure(std::uint32_t lcrh = lcrh::WLEN_8 | lcrh::FEN) {
    uart.write(CC, cc::CS_PIOSC);
    uart.write(IBRD, kIbrd115200);
    uart.write(FBRD, kFbrd115200);
    uart.write(LCRH, lcrh);
    uart.write(CTL, ctl::UARTEN | ctl::TXE | ctl::RXE);
  }
  void send(std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) uart.write(DR, b);
  }
  std::uint32_t fr() { return uart.read(FR); }
};

struct FrameCase {
  const char* what;
  std::uint32_t ibrd, fbrd, lcrh, ctl;
  Cycle cycles;
};

TEST(UartFrame, CyclesFollowDivisorsAndLineControl) {
  constexpr std::uint32_t kWlen7 = 0x40, kWlen5 = 0x00;
  const FrameCase cases[] = {
      {"8N1 at 115200", 8, 44, lcrh::WLEN_8, 0, 1390},
      {"8N2", 8, 44, lcrh::WLEN_8 | lcrh::STP2, 0, 1529},
      {"7E1", 8, 44, kWlen7 | lcrh::PEN, 0, 1390},
      {"8E2", 8, 44, lcrh::WLEN_8 | lcrh::PEN | lcrh::STP2, 0, 1668},
      {"5N1", 8, 44, kWlen5, 0, 973},
      {"8N1 at 9600", 104, 11, lcrh::WLEN_8, 0, 16668},
      {"high speed halves the oversampling", 8, 44, lcrh::WLEN_8, ctl::HSE, 695},
      {"no divisor", 0, 44, lcrh::WLEN_8, 0, 0},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock;
    RecordingSink sink{clock};
    UartModel uart{"UART0", 0x4000C000, 0, kUart0Interrupt, clock, sink};
    uart.write(IBRD, c.ibrd);
    uart.write(FBRD, c.fbrd);
    uart.write(CTL, c.ctl);
    EXPECT_EQ(uart.frameCycles(), 0u) << "divisors wait for the LCRH write";
    uart.write(LCRH, c.lcrh);
    EXPECT_EQ(uart.frameCycles(), c.cycles);
  }
}

// The line a terminal must be set to: the rate the divisors give from PIOSC, and the format.
TEST(UartFrame, LineFollowsDivisorsAndLineControl) {
  struct LineCase {
    const char* what;
    std::uint32_t ibrd, fbrd, lcrh, ctl;
    std::optional<UartLine> line;
  };
  constexpr std::uint32_t kWlen7 = 0x40, kWlen5 = 0x00;
  constexpr double k115200 = 16e6 / (16 * (8 + 44 / 64.0));  // 115107.9: 0.08 % slow
  const LineCase cases[] = {
      {"8N1 at 115200", 8, 44, lcrh::WLEN_8, 0, UartLine{k115200, 8, 'N', 1}},
      {"7E2", 8, 44, kWlen7 | lcrh::PEN | lcrh::EPS | lcrh::STP2, 0, UartLine{k115200, 7, 'E', 2}},
      {"5O1", 8, 44, kWlen5 | lcrh::PEN, 0, UartLine{k115200, 5, 'O', 1}},
      {"stick parity odd: mark", 8, 44, lcrh::WLEN_8 | lcrh::PEN | lcrh::SPS, 0, UartLine{k115200, 8, 'M', 1}},
      {"stick parity even: space", 8, 44, lcrh::WLEN_8 | lcrh::PEN | lcrh::EPS | lcrh::SPS, 0,
       UartLine{k115200, 8, 'S', 1}},
      {"even select without parity", 8, 44, lcrh::WLEN_8 | lcrh::EPS, 0, UartLine{k115200, 8, 'N', 1}},
      {"8N1 at 9600", 104, 11, lcrh::WLEN_8, 0, UartLine{16e6 / (16 * (104 + 11 / 64.0)), 8, 'N', 1}},
      {"high speed doubles the rate", 8, 44, lcrh::WLEN_8, ctl::HSE, UartLine{2 * k115200, 8, 'N', 1}},
      {"no divisor", 0, 44, lcrh::WLEN_8, 0, std::nullopt},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock;
    RecordingSink sink{clock};
    UartModel uart{"UART0", 0x4000C000, 0, kUart0Interrupt, clock, sink};
    uart.write(CC, cc::CS_PIOSC);
    uart.write(IBRD, c.ibrd);
    uart.write(FBRD, c.fbrd);
    uart.write(CTL, c.ctl);
    EXPECT_EQ(uart.line(), std::nullopt) << "divisors wait for the LCRH write";
    uart.write(LCRH, c.lcrh);
    const auto line = uart.line();
    ASSERT_EQ(line.has_value(), c.line.has_value());
    if (!line) continue;
    EXPECT_NEAR(line->baud, c.line->baud, 1e-6);
    EXPECT_EQ(line->dataBits, c.line->dataBits);
    EXPECT_EQ(line->parity, c.line->parity);
    EXPECT_EQ(line->stopBits, c.line->stopBits);
  }
}

TEST(UartFrame, SystemClockSourceComesFromTheProvider) {
  VirtualClock clock;
  RecordingSink sink{clock};
  std::uint32_t systemHz = 16'000'000;
  UartModel uart{"UART1", 0x4000D000, 1, 22, clock, sink, [&] { return systemHz; }};
  uart.write(IBRD, kIbrd115200);
  uart.write(FBRD, kFbrd115200);
  uart.write(LCRH, lcrh::WLEN_8);
  EXPECT_EQ(uart.frameCycles(), kFrame8N1);
  systemHz = 32'000'000;  // the same divisors at twice the clock: half the frame
  EXPECT_EQ(uart.frameCycles(), kFrame8N1 / 2);
  uart.write(CC, cc::CS_PIOSC);
  EXPECT_EQ(uart.frameCycles(), kFrame8N1);
}

TEST_F(Uart, BytesLeaveBackToBackOneFrameApart) {
  configure();
  std::vector<Cycle> heardAt;
  uart.onTransmit([&](const WireByte& byte) {
    heardAt.push_back(clock.now());
    wire.push_back(byte);
  });
  clock.advanceTo(100);
  send({'a', 'b', 'c'});
  runTo(clock, 100 + 10 * kFrame8N1);

  ASSERT_EQ(wire.size(), 3u);
  EXPECT_NEAR(static_cast<double>(wire[0].endCycle - wire[0].startCycle), 1389.0, 1.0);
  for (std::size_t i = 0; i < wire.size(); ++i) {
    EXPECT_EQ(wire[i].value, "abc"[i]);
    EXPECT_EQ(wire[i].startCycle, 100 + i * kFrame8N1);
    EXPECT_EQ(wire[i].endCycle, 100 + (i + 1) * kFrame8N1);
    EXPECT_EQ(heardAt[i], wire[i].endCycle) << "listener runs as the stop bit completes";
  }
}

TEST_F(Uart, FifoTakesSixteenBehindTheShiftRegisterThenDrops) {
  configure();
  for (int i = 0; i < 16; ++i) uart.write(DR, 'A' + i);
  EXPECT_FALSE(fr() & fr::TXFF);
  uart.write(DR, 'Q');  // the first byte is already shifting, so 16 wait in the FIFO
  EXPECT_TRUE(fr() & fr::TXFF);
  uart.write(DR, 'X');
  EXPECT_EQ(uart.transmitDrops(), 1u);

  runTo(clock, kFrame8N1 - 1);
  EXPECT_TRUE(fr() & fr::TXFF);
  runTo(clock, kFrame8N1);
  EXPECT_FALSE(fr() & fr::TXFF);

  runTo(clock, 20 * kFrame8N1);
  ASSERT_EQ(wire.size(), 17u);
  EXPECT_EQ(wire.back().value, 'Q');
  EXPECT_EQ(wire.back().endCycle, 17 * kFrame8N1);
}

TEST_F(Uart, WithoutFifoOneByteWaitsBehindTheShiftRegister) {
  configure(lcrh::WLEN_8);
  send({'1'});
  EXPECT_FALSE(fr() & fr::TXFF);
  send({'2'});
  EXPECT_TRUE(fr() & fr::TXFF);
  send({'3'});
  EXPECT_EQ(uart.transmitDrops(), 1u);
  runTo(clock, 5 * kFrame8N1);
  ASSERT_EQ(wire.size(), 2u);
  EXPECT_EQ(wire[1].value, '2');
}

TEST_F(Uart, FlagsFollowTheWireOverTime) {
  EXPECT_EQ(fr(), fr::TXFE | fr::RXFE);
  configure();
  send({'x', 'y'});
  EXPECT_EQ(fr() & (fr::TXFE | fr::BUSY), fr::BUSY) << "one byte waits in the FIFO";
  runTo(clock, kFrame8N1);
  EXPECT_EQ(fr() & (fr::TXFE | fr::BUSY), fr::TXFE | fr::BUSY) << "FIFO empty, last byte shifting";
  runTo(clock, 2 * kFrame8N1 - 1);
  EXPECT_TRUE(fr() & fr::BUSY);
  runTo(clock, 2 * kFrame8N1);
  EXPECT_EQ(fr() & (fr::TXFE | fr::BUSY), fr::TXFE);
}

TEST_F(Uart, StateIsCurrentEvenBeforeTheFrameEventRuns) {
  configure();
  send({'x'});
  clock.advanceTo(kFrame8N1 + 5);  // time moved on, events not yet fired
  EXPECT_FALSE(fr() & fr::BUSY);
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0].endCycle, kFrame8N1);
}

TEST_F(Uart, DisabledTransmitterHoldsBytesAndFinishesTheOneOnTheWire) {
  uart.write(IBRD, kIbrd115200);
  uart.write(FBRD, kFbrd115200);
  uart.write(LCRH, lcrh::WLEN_8 | lcrh::FEN);
  send({'a', 'b'});
  runTo(clock, 10 * kFrame8N1);
  EXPECT_TRUE(wire.empty());
  EXPECT_EQ(fr() & (fr::TXFE | fr::BUSY), fr::BUSY);

  const Cycle enabledAt = 10 * kFrame8N1;
  uart.write(CTL, ctl::UARTEN | ctl::TXE);
  runTo(clock, enabledAt + 100);
  uart.write(CTL, 0);
  runTo(clock, enabledAt + 10 * kFrame8N1);
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0].startCycle, enabledAt);
  EXPECT_EQ(wire[0].endCycle, enabledAt + kFrame8N1);
}

TEST_F(Uart, ReceivedBytesPopInOrderAndOverrunIsCounted) {
  configure();
  EXPECT_TRUE(fr() & fr::RXFE);
  for (int i = 0; i < 16; ++i) uart.receive(static_cast<std::uint8_t>(0xF0 + i));
  EXPECT_EQ(fr() & (fr::RXFE | fr::RXFF), fr::RXFF);
  uart.receive(0x55);
  EXPECT_EQ(uart.receiveOverruns(), 1u);
  EXPECT_TRUE(uart.read(RIS) & interrupt::OE);
  EXPECT_TRUE(uart.read(RSR) & rsr::OE);
  uart.write(RSR, 0);
  EXPECT_EQ(uart.read(RSR), 0u);

  for (int i = 0; i < 16; ++i) EXPECT_EQ(uart.read(DR), 0xF0u + i) << "error bits 11:8 clear";
  EXPECT_TRUE(fr() & fr::RXFE);
}

TEST_F(Uart, ReceiverDepthAndEnable) {
  configure(lcrh::WLEN_8);
  uart.receive('a');
  EXPECT_TRUE(fr() & fr::RXFF);
  uart.receive('b');
  EXPECT_EQ(uart.receiveOverruns(), 1u);
  EXPECT_EQ(uart.read(DR), static_cast<std::uint32_t>('a'));

  uart.write(CTL, ctl::UARTEN | ctl::TXE);  // receiver off: the line is not sampled
  uart.receive('c');
  EXPECT_TRUE(fr() & fr::RXFE);
  EXPECT_EQ(uart.receiveOverruns(), 1u);
}

TEST_F(Uart, ReceiveInterruptAtTriggerLevelAndOnTimeout) {
  configure();
  uart.write(IM, interrupt::RX);
  for (int i = 0; i < 7; ++i) uart.receive('r');
  EXPECT_FALSE(sink.asserted(kUart0Interrupt));
  uart.receive('r');  // half full, the reset trigger level
  EXPECT_TRUE(sink.asserted(kUart0Interrupt));
  uart.read(DR);
  EXPECT_FALSE(sink.asserted(kUart0Interrupt)) << "below the trigger again";

  uart.write(IM, interrupt::RT);
  const Cycle bit = kFrame8N1 / 10;
  runTo(clock, 32 * bit - 1);
  EXPECT_FALSE(sink.asserted(kUart0Interrupt));
  runTo(clock, 32 * bit);
  EXPECT_TRUE(sink.asserted(kUart0Interrupt));
  EXPECT_EQ(uart.read(MIS), interrupt::RT);
  uart.write(ICR, interrupt::RT);
  EXPECT_FALSE(sink.asserted(kUart0Interrupt));
}

TEST_F(Uart, TransmitInterruptWhenTheFifoDrainsThroughItsLevel) {
  configure();
  uart.write(IM, interrupt::TX);
  for (int i = 0; i < 10; ++i) uart.write(DR, 't');  // 1 shifting, 9 waiting: above half
  EXPECT_FALSE(sink.asserted(kUart0Interrupt));
  runTo(clock, kFrame8N1 - 1);
  EXPECT_FALSE(sink.asserted(kUart0Interrupt));
  runTo(clock, kFrame8N1);  // the next byte moves to the shift register: 8 left
  EXPECT_TRUE(sink.asserted(kUart0Interrupt));
  uart.write(ICR, interrupt::TX);
  EXPECT_FALSE(sink.asserted(kUart0Interrupt));
  EXPECT_EQ(uart.read(RIS) & interrupt::TX, 0u);
  runTo(clock, 2 * kFrame8N1);  // 7 left: the level was passed already, so no new interrupt
  EXPECT_FALSE(sink.asserted(kUart0Interrupt));
}

TEST_F(Uart, EndOfTransmissionInterrupt) {
  configure();
  uart.write(CTL, ctl::UARTEN | ctl::TXE | ctl::RXE | ctl::EOT);
  uart.write(IM, interrupt::TX);
  send({'1', '2'});
  runTo(clock, 2 * kFrame8N1 - 1);
  EXPECT_FALSE(sink.asserted(kUart0Interrupt));
  runTo(clock, 2 * kFrame8N1);
  EXPECT_TRUE(sink.asserted(kUart0Interrupt));
}

TEST_F(Uart, RegistersReadBackAndUnknownOffsetsReadZero) {
  EXPECT_EQ(uart.read(CTL), ctl::RESET);
  EXPECT_EQ(uart.read(IFLS), ifls::RESET);
  configure();
  EXPECT_EQ(uart.read(IBRD), kIbrd115200);
  EXPECT_EQ(uart.read(FBRD), kFbrd115200);
  EXPECT_EQ(uart.read(CC), cc::CS_PIOSC);
  uart.write(0x090, 0xFFFFFFFF);
  EXPECT_EQ(uart.read(0x090), 0u);
  EXPECT_EQ(uart.read(0xFE0), 0x60u);
  EXPECT_EQ(uart.read(0xFFC), 0xB1u);
}

// A reset drops both FIFOs and cuts the frame on the wire: nothing more leaves, the line is
// low, and the registers read their power-on values.
TEST_F(Uart, ResetEmptiesTheFifosAndCutsTheFrameOnTheWire) {
  configure(lcrh::WLEN_8);  // without FIFOs one received byte raises the interrupt
  uart.write(IM, interrupt::RX);
  send({'a', 'b'});
  uart.receive('z');
  ASSERT_TRUE(sink.asserted(kUart0Interrupt));
  runTo(clock, kFrame8N1 / 2);
  uart.reset();
  EXPECT_FALSE(sink.asserted(kUart0Interrupt));
  EXPECT_EQ(fr(), fr::TXFE | fr::RXFE);
  EXPECT_EQ(uart.read(CTL), ctl::RESET);
  EXPECT_EQ(uart.read(IM), 0u);
  EXPECT_EQ(uart.frameCycles(), 0u) << "the divisors are gone";
  EXPECT_FALSE(clock.nextEventAt());
  runTo(clock, 10 * kFrame8N1);
  EXPECT_TRUE(wire.empty());

  configure();
  send({'d'});
  runTo(clock, 12 * kFrame8N1);
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0].value, 'd');
}

}  // namespace
}  // namespace sim
