// The waveform writer fed events directly: what each wire shows, when, and that the file stays
// a valid dump however the events arrive.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "sigrok.h"
#include "sim/uart_model.h"
#include "sim/vcd_writer.h"
#include "vcd_reader.h"

namespace {

using sim::Cycle;
using sim::VcdWriter;
using vcd::Edge;

constexpr Cycle kFrame = 1389;  // one 8N1 frame at 115200 baud from the 16 MHz clock
constexpr std::uint64_t kUnits = VcdWriter::kUnitsPerCycle;

VcdWriter::Setup setup() {
  return {"firmware.elf", "pendravine-sim test", {"Timer0IntHandler", "Timer1IntHandler"},
          [](char port, unsigned pin) { return port == 'F' && (pin == 0 || pin == 4); }};
}

// The line as a receiver sees it: start bit, data LSB first, stop bit, each a tenth of the frame.
std::vector<Edge> lineEdges(std::uint8_t value, Cycle start, Cycle end) {
  std::vector<Edge> edges;
  bool level = true;
  for (unsigned bit = 0; bit < 10; ++bit) {
    const bool next = bit == 0 ? false : bit == 9 ? true : ((value >> (bit - 1)) & 1) != 0;
    if (next != level) edges.push_back({start * kUnits + (end - start) * kUnits * bit / 10, next});
    level = next;
  }
  return edges;
}

TEST(VcdWriter, HeaderNamesImageToolAndEveryWireWithTheirLevelsAtZero) {
  std::ostringstream out;
  { VcdWriter writer(out, setup()); }
  const vcd::Dump dump = vcd::parse(out.str());
  EXPECT_NE(dump.header.find("firmware.elf"), std::string::npos);
  EXPECT_NE(dump.header.find("pendravine-sim test"), std::string::npos);
  EXPECT_NE(dump.header.find("$timescale 100ps"), std::string::npos);
  const std::map<std::string, bool> expected{
      {"U0TX", true},     {"U0RX", true},      {"SW1", true},           {"SW2", true},
      {"LED_RED", false}, {"LED_BLUE", false}, {"LED_GREEN", false},    {"Timer0IntHandler", false},
      {"Timer1IntHandler", false}};
  EXPECT_EQ(dump.initial, expected);
  EXPECT_TRUE(dump.changes.empty());
}

TEST(VcdWriter, TransmittedBytesBecomeStartDataAndStopBitsLsbFirst) {
  struct Case {
    std::uint8_t value;
    Cycle start;
  };
  const std::vector<Case> cases{{0x55, 1000}, {0x00, 5000}, {0xFF, 9000}, {0x80, 9000 + kFrame}, {0x01, 20001}};
  std::ostringstream out;
  std::vector<Edge> expected;
  {
    VcdWriter writer(out, setup());
    for (const Case& c : cases) {
      writer.onUartTransmit(0, sim::WireByte{c.value, c.start, c.start + kFrame});
      for (const Edge& e : lineEdges(c.value, c.start, c.start + kFrame)) expected.push_back(e);
    }
    writer.finish(30000);
  }
  const vcd::Dump dump = vcd::parse(out.str());
  EXPECT_EQ(dump.wire("U0TX"), expected);
  EXPECT_EQ(dump.lastTime, 30000 * kUnits);
  EXPECT_FALSE(dump.changes.contains("U0RX"));
}

TEST(VcdWriter, OtherUartsAreNotOnTheConsoleWires) {
  std::ostringstream out;
  {
    VcdWriter writer(out, setup());
    writer.onUartTransmit(1, sim::WireByte{0x00, 100, 100 + kFrame});
    writer.onUartReceive(2, 0x00, 100 + kFrame);
  }
  EXPECT_TRUE(vcd::parse(out.str()).changes.empty());
}

TEST(VcdWriter, ReceivedByteEndsAtItsStopBitWithTheTransmittersFrameLength) {
  constexpr Cycle kSlowFrame = 16667;  // 9600 baud
  std::ostringstream out;
  {
    VcdWriter writer(out, setup());
    writer.onUartTransmit(0, sim::WireByte{0xFF, 0, kSlowFrame});
    writer.onUartReceive(0, 'a', 100000);
  }
  EXPECT_EQ(vcd::parse(out.str()).wire("U0RX"), lineEdges('a', 100000 - kSlowFrame, 100000));
}

TEST(VcdWriter, PinsAndHandlersLandOnTheirWires) {
  std::ostringstream out;
  {
    VcdWriter writer(out, setup());
    writer.onHandler({16 + 21, "Timer1IntHandler", true, 100});
    writer.onPinChange({'F', 2, true, 150});
    writer.onPinChange({'F', 4, false, 160});  // SW1 pressed
    writer.onPinChange({'F', 0, false, 170});  // SW2 pressed
    writer.onPinChange({'F', 3, true, 180});
    writer.onPinChange({'F', 1, true, 190});
    writer.onPinChange({'A', 5, true, 195});  // no wire
    writer.onHandler({16 + 21, "Timer1IntHandler", false, 200});
    writer.onHandler({3, "FaultISR", true, 300});  // not declared
  }
  const vcd::Dump dump = vcd::parse(out.str());
  const std::map<std::string, std::vector<Edge>> expected{
      {"Timer1IntHandler", {{100 * kUnits, true}, {200 * kUnits, false}}},
      {"LED_BLUE", {{150 * kUnits, true}}},
      {"SW1", {{160 * kUnits, false}}},
      {"SW2", {{170 * kUnits, false}}},
      {"LED_GREEN", {{180 * kUnits, true}}},
      {"LED_RED", {{190 * kUnits, true}}}};
  EXPECT_EQ(dump.changes, expected);
}

// Stamps of every length: below and at the eight digits done apart, zeros inside those, and
// beyond 32 bits above them.
TEST(VcdWriter, StampsOfEveryLengthReadBackAsTheirTimes) {
  const std::vector<Cycle> cycles{1, 159'999, 160'000, 160'001, 1'600'000'016, Cycle{1} << 40, Cycle{1} << 50};
  std::ostringstream out;
  {
    VcdWriter writer(out, setup());
    bool level = false;
    for (const Cycle cycle : cycles) writer.onPinChange({'F', 2, level = !level, cycle});
  }
  std::vector<Edge> expected;
  bool level = false;
  for (const Cycle cycle : cycles) expected.push_back({cycle * kUnits, level = !level});
  EXPECT_EQ(vcd::parse(out.str()).changes.at("LED_BLUE"), expected);
  EXPECT_NE(out.str().find("\n#100000000\n"), std::string::npos) << "160000 cycles are 10^8 units";
}

// A byte is announced at its stop bit, after the handler that queued it has returned: the
// file must still list the line's earlier edges first.
TEST(VcdWriter, EventsArrivingOutOfOrderAreWrittenInTimeOrder) {
  std::ostringstream out;
  {
    VcdWriter writer(out, setup());
    writer.onHandler({16 + 21, "Timer1IntHandler", true, 1000});
    writer.onHandler({16 + 21, "Timer1IntHandler", false, 1500});
    writer.onUartTransmit(0, sim::WireByte{0x00, 1200, 1200 + kFrame});
  }
  const vcd::Dump dump = vcd::parse(out.str());  // throws when time goes back
  EXPECT_EQ(dump.wire("U0TX"), lineEdges(0x00, 1200, 1200 + kFrame));
  EXPECT_EQ(dump.wire("Timer1IntHandler"), (std::vector<Edge>{{1000 * kUnits, true}, {1500 * kUnits, false}}));
}

TEST(VcdWriter, ZeroWidthGlitchesAndRepeatedLevelsLeaveNoChange) {
  std::ostringstream out;
  {
    VcdWriter writer(out, setup());
    writer.onPinChange({'F', 1, true, 100});
    writer.onPinChange({'F', 1, false, 100});
    writer.onPinChange({'F', 2, false, 200});  // already low
    writer.onPinChange({'F', 3, true, 300});
    writer.onPinChange({'F', 3, true, 400});
  }
  const vcd::Dump dump = vcd::parse(out.str());
  EXPECT_EQ(dump.changes, (std::map<std::string, std::vector<Edge>>{{"LED_GREEN", {{300 * kUnits, true}}}}));
}

TEST(VcdWriter, ResetDropsTheRunningHandlersWire) {
  std::ostringstream out;
  {
    VcdWriter writer(out, setup());
    writer.onHandler({16 + 19, "Timer0IntHandler", true, 100});
    writer.onBoardReset(250);
  }
  EXPECT_EQ(vcd::parse(out.str()).wire("Timer0IntHandler"),
            (std::vector<Edge>{{100 * kUnits, true}, {250 * kUnits, false}}));
}

TEST(VcdWriter, WritesAsTheRunGoesAndHoldsBackOnlyAShortWindow) {
  std::ostringstream out;
  VcdWriter writer(out, setup());
  constexpr Cycle kStep = sim::kSystemClockHz / 1000;
  std::size_t mostPending = 0;
  for (Cycle n = 1; n <= 100'000; ++n) {  // a hundred virtual seconds of a pin toggling every ms
    writer.onPinChange({'F', 1, n % 2 == 1, n * kStep});
    mostPending = std::max(mostPending, writer.pending());
  }
  // About 0.8 s of changes wait for late UART frames; the rest is in the stream already.
  EXPECT_LT(mostPending, 1000U);
  const std::string streamed = out.str();
  EXPECT_NE(streamed.find('#' + std::to_string(99'000 * kStep * kUnits) + '\n'), std::string::npos);
  writer.finish(100'001 * kStep);
  EXPECT_EQ(writer.pending(), 0U);
  const vcd::Dump dump = vcd::parse(out.str());
  EXPECT_EQ(dump.wire("LED_RED").size(), 100'000U);
  EXPECT_EQ(dump.lastTime, 100'001 * kStep * kUnits);
}

TEST(VcdWriter, EventsAfterFinishAreIgnoredAndTheFileStaysValid) {
  std::ostringstream out;
  {
    VcdWriter writer(out, setup());
    writer.onPinChange({'F', 1, true, 100});
    writer.finish(500);
    writer.onPinChange({'F', 1, false, 600});
    writer.onUartTransmit(0, sim::WireByte{0x00, 700, 700 + kFrame});
  }
  const vcd::Dump dump = vcd::parse(out.str());
  EXPECT_EQ(dump.changes, (std::map<std::string, std::vector<Edge>>{{"LED_RED", {{100 * kUnits, true}}}}));
  EXPECT_EQ(dump.lastTime, 500 * kUnits);
}

TEST(VcdWriter, UnwritableFileIsRefusedWithItsName) {
  try {
    VcdWriter writer(std::filesystem::path("/nonexistent-dir/run.vcd"), setup());
    FAIL() << "opened a file in a missing directory";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent-dir/run.vcd"), std::string::npos);
  }
}

}  // namespace

namespace {

// Every byte value, back to back and with idle gaps, read by a logic analyzer's decoder.
TEST(VcdWriter, SigrokUartDecoderReadsEveryByteValueFromTheTransmitWire) {
  if (!sigrok::installed()) GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
  const testsupport::ScratchDir dir;
  const std::filesystem::path file = dir / "every_byte.vcd";
  std::string sent;
  {
    VcdWriter writer(file, setup());
    Cycle at = 100;
    for (unsigned value = 0; value < 256; ++value) {
      writer.onUartTransmit(0, sim::WireByte{static_cast<std::uint8_t>(value), at, at + kFrame});
      sent.push_back(static_cast<char>(value));
      at += kFrame + (value % 3 == 0 ? 0 : value * 7);
    }
    writer.finish(at + 10 * kFrame);
  }
  EXPECT_EQ(sigrok::decodeUart(file, "U0TX"), sent);
}

}  // namespace
